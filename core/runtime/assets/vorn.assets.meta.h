#pragma once

// Meta files: the small text file beside every asset ("<path>.meta.vn") and in every folder
// ("<folder>/folder.meta.vn") that carries the asset's UUID and tags. A missing meta file is
// made with a new random UUID; one that exists but cannot be used is reported and left as
// it is, never replaced, so an asset never silently changes identity.

#include "core/runtime/assets/vorn.assets.db.h"
#include "core/runtime/core/vn/array.h"

namespace vorn::assets {

// The head of a record read from its meta file; all zero when no usable file was read.
struct DBMeta {
  UUID uuid{};
  i32 tag_count = 0;
  ID32 tags[kMaxAssetTags] = {};
};

// What reading a meta file found.
enum class MetaRead : u8 {
  valid,    // a usable UUID (tags may have been dropped, with a log line)
  absent,   // no file at the path
  invalid,  // a file that is empty, unreadable, unparsable or without a valid "uuid"
};

// Reads a meta file; every problem gives a cleared head (or a valid UUID without the bad
// tags) and an error line naming the path. `found` tells the three cases apart.
DBMeta read_meta(const char* path, MetaRead* found = nullptr);
// Writes the 56-byte meta text for the UUID (an empty tag list) through a temporary file and
// a rename; false (logged) when it could not, leaving any old file as it was.
bool write_meta(const char* path, const DBMeta& meta);
// Appends the meta file path of an asset or folder to `out` (no NUL added).
void meta_path(bool is_folder, const char* path, vn::Array<char>& out);
// The head for an asset's record. A missing meta file gets a new random UUID and is written
// (`created` true); with a `name` (a module's asset text) the new UUID is derived from it
// instead (version 8), so every copy of a module that carries no meta files names its assets
// alike. An unusable one is kept untouched and gives a cleared head (`created` false): the
// asset has no identity until the file is mended.
DBMeta ensure_meta(bool is_folder, const char* path, bool* created = nullptr, const char* name = nullptr);

}  // namespace vorn::assets
