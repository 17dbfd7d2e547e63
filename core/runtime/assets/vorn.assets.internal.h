#pragma once

// Between the asset module's files and its tests: the database pool's start and stop, the
// text helpers the database files share, and the registry state, which a test can set aside
// for a private one.

#include <string>
#include <string_view>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn::assets {
struct DBRoot;
struct DBData;
}

namespace vorn::assets::detail {

void db_pool_init(vn::Allocator* allocator);
void db_pool_shutdown();

// The interned copy of a text (null without the string table); a root's folder text (its
// path, then "/" and the subpath when there is one; malloc'd); a heap copy of `length` bytes
// and a NUL; the key of a text's exact bytes.
const char* db_intern(const char* text, u64 length);
char* db_root_folder(const DBRoot& root);
char* db_copy_text(const char* text, i32 length);
ID32 db_key(const char* text, i32 length);
// The database of a live handle; null with an error line naming the refused operation.
DBData* db_live(u32 handle, const char* what);
// A key's text from the string table, or "<unknown>".
const char* db_text_of(ID32 key);
// How a root travels in a database image: relative to the working folder `here` (both
// normalised, absolute): "." for `here` itself, the part below it, or ".." steps to the folders
// both share and the rest; as it is when either is not absolute or they share no folder.
std::string db_image_root(std::string_view root, std::string_view here);
// The working folder roots are written relative to: normalised, empty for the file system's root.
std::string db_image_here();

struct Registry;
Registry* create_registry(vn::Allocator* allocator);
void destroy_registry(vn::Allocator* allocator, Registry* registry);
// Installs a registry and returns the one it replaces (null before init).
Registry* swap_registry(Registry* registry);
bool change_listening();
// The module's asset meta block (kept in the registry).
void set_asset_meta_block(u32 block);
u32 get_asset_meta_block();
// What the script loader calls to unload a script module (the script host's by default);
// answers the one it replaces, so a test can watch the calls.
// Forgets every registered compiler (module shutdown).
void clear_compilers();
using ScriptUnloadFn = void (*)(const char* name);
ScriptUnloadFn set_script_unloader(ScriptUnloadFn fn);

}  // namespace vorn::assets::detail
