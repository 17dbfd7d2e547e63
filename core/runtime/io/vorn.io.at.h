#pragma once

// The whole-file write of io::write_file at a name in an open folder, for the writers below
// bounded folders (vorn.io.beneath.cpp), and what both follow links by.

#include "core/runtime/core/vn/types.h"

namespace vorn::io::detail {

// Most links a path may lead through before it counts as a loop (the kernel's own bound).
constexpr int kLinkHops = 40;

// write_file's replacement of `path` once links are resolved: with dir AT_FDCWD, the file at
// path (a link there followed); otherwise the file named by path's last component in the open
// folder dir, where nothing at that name is followed (a link is replaced by the new file) and
// path only names it in the lines. durable as save_file, with dir AT_FDCWD only (its syncs and
// the stale temporary files it removes go by path).
bool write_whole_at(int dir, const char* path, const void* data, u64 size, bool durable);

}  // namespace vorn::io::detail
