#pragma once

// The engine's own files below bounded folders (the project, the asset roots, the log's folder),
// opened by descriptor: from the folder where a path enters the bounds, each folder on the way
// is opened in the one above it without following a link (O_NOFOLLOW), and a link met is
// followed only when the folder it leads to, once open, lies inside the bounds. A link swapped
// in at any moment therefore leads no write outside: there is no look at a path that a later
// open could find changed.

#include <string>

#include "core/runtime/io/vorn.io.h"

namespace vorn::io {

// How a write below the bounds ended.
enum class Beneath : u8 {
  done,      // written, made or opened
  link_out,  // a link on the way leads outside the bounds or nowhere: nothing written, `link` names it
  failed,    // the write or a folder on the way failed (errno set; a write's failure is logged)
  too_long,  // refused before any step: the path would not fit a listing (fits_listing)
};
// Refused with the refusal's own line (a link out, a path past the listing's limits): the
// caller adds none of its own.
inline bool refused(Beneath b) { return b == Beneath::link_out || b == Beneath::too_long; }

// An open folder below the bounds (held as a place, O_PATH): its descriptor and its path.
struct BeneathFolder {
  int fd = -1;
  std::string path;
  BeneathFolder() = default;
  BeneathFolder(const BeneathFolder&) = delete;
  BeneathFolder& operator=(const BeneathFolder&) = delete;
  BeneathFolder(BeneathFolder&& other) noexcept;
  BeneathFolder& operator=(BeneathFolder&& other) noexcept;
  ~BeneathFolder();
};

// The file `path` is, below the bounds: its open folder and its name there, a link at the name
// resolved as the folders' are (a link to a missing file leads nowhere). The name may be
// missing (a new file). make_folders makes the missing folders on the way (0777 less the
// umask). A path that never enters the bounds, or empty bounds, gives its folder opened as it
// stands (links followed). Relative paths start at the working folder.
Beneath open_file_beneath(const char* path, const LinkBounds& bounds, bool make_folders, BeneathFolder& folder,
                          std::string& name, LinkOut* link);
// The folder `path` opened below the bounds as above (made with its parents when `make`).
Beneath open_folder_beneath(const char* path, const LinkBounds& bounds, bool make, BeneathFolder& folder,
                            LinkOut* link);
// write_file of the file at path below the bounds: replaced through a temporary file made in
// its open folder and a rename there. A path that never enters the bounds is written as
// write_file writes it. A regular file that already holds exactly these bytes is not written
// again (done, its time and inode kept): a build that changed nothing writes nothing.
Beneath write_file_beneath(const char* path, const LinkBounds& bounds, const void* data, u64 size, bool make_folders,
                           LinkOut* link);

// Each of the three refuses a path that would not fit a listing (fits_listing: too_long,
// errno ENAMETOOLONG) before any step, so no file of the engine's own lands where no start
// could list it again.

// For checks: called with the path of each folder and file of a walk below the bounds right
// before it is opened in the folder above it (null: none).
void set_beneath_step_hook(void (*hook)(const char* path, void* context), void* context);

}  // namespace vorn::io
