#pragma once

// The libuv loop and file watching: watched folders, recorded changes and the file-change block.

#include "core/runtime/core/vn/types.h"

namespace vorn::runtime {

bool init_uv();
void tick_uv();
void* uv_loop();
void init_filewatch();
void shutdown_filewatch();
// A folder and every folder below it (dot folders and deploy folders left out).
void filewatch_add(const char* folder);
// Watches of the path, of folders below it and of folders above it; returns how many.
i32 filewatch_remove(const char* path);
bool add_watch(const char* folder);
bool remove_watch(const char* folder);
i32 watch_count();
const char* watch_path(i32 index);
void record_change(const char* path, const char* root, const char* name, const char* text);
// The file-change block (0 when none), sent on "vorn.assets.watch".
u32 filewatch_block();
void filewatch_send_changes();
void filewatch_clear_changes();
void filewatch_idle_step();

}  // namespace vorn::runtime
