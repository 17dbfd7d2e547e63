// The asset database's writer of the engine's own files, for the programs built without the
// database (the importers' extracted images, the font compiler's outputs): nothing is written,
// each write answers as one that failed.
#include "core/runtime/assets/vorn.assets.db.h"

namespace vorn::assets::db {
io::Beneath write_own(const char*, const void*, u64, const char*, bool) { return io::Beneath::failed; }
}  // namespace vorn::assets::db
