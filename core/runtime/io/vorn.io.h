#pragma once

#include <string>
#include <vector>

#include "core/runtime/core/vn/allocator.h"
#include "core/runtime/core/vn/array.h"
#include "core/runtime/core/vorn.id.h"

namespace vorn {
struct VNNode;
}

namespace vorn::io {

// The "io" allocator.
vn::Allocator* alloc();

// Paths that enter are UTF-8; paths that leave are in the engine's normalised form
// (vorn::strings::path_normalize). Owned results come from malloc: free them with free().

// One entry of a directory listing.
struct DirEntry {
  char path[4096];  // listed directory, "/", name
  char name[256];
  char ext[256];    // after the last "." of the name; "" without one
  u8 is_regular;
  u8 is_directory;
};

// Strict conversions; null on invalid input. utf8_to_utf16 gives null for an empty text,
// utf16_to_utf8 an owned empty string.
u16* utf8_to_utf16(const char* text);
u16* utf8_to_utf16(const char* text, u64 length);
char* utf16_to_utf8(const u16* text);

// The system's message for the calling thread's last error, or null when there is none.
const char* system_error_text();

bool exists(const char* path);
bool is_directory(const char* path);
// Seconds since 1970-01-01 UTC with the fraction kept; 0.0 when it cannot be read.
double modified_time(const char* path);
// The size of a regular file (a link to one included); 0 with a line for a missing file or one
// of another kind (a FIFO answers at once, without waiting for a writer).
i64 file_size(const char* path);
// Whole file plus one 0 byte; the size (without that byte) goes to out_size when given. Only a
// regular file is read: a directory, FIFO, device or socket (a link to one included) is refused
// with a line naming what it is, at once (a FIFO without a writer does not hold it).
u8* read_file(const char* path, u64* out_size = nullptr);
// Writes every byte to an open descriptor (again after an interruption): false on a failure.
bool write_all(int fd, const void* data, u64 size);
// A regular file read in pieces from its start: `open` refuses what read_file refuses, with the
// same lines, and the file closes when the reader goes.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  bool open(const char* path);
  // The file's size when it was opened.
  u64 size() const { return size_; }
  // Its size now (0 when it cannot be read).
  u64 size_now() const;
  // Reads the next bytes, up to `count`, into `into`: how many, fewer only at the end of the
  // file or on a failure (errno then says which).
  u64 read(void* into, u64 count);

 private:
  int fd_ = -1;
  u64 size_ = 0;
  bool counted_ = false;
};
// read_file for a file that may hold at most `max` bytes: one larger at its open is not read,
// and one that grows while it is read is read no further than max + 1 bytes. One found to hold
// more gives null, *past set and its size then in out_size (at least max + 1), and no line: the
// caller names its bound. Other failures are read_file's, with its lines.
u8* read_file_within(const char* path, u64 max, u64* out_size, bool* past);
// Counts the bytes read_file and FileReader read from the files below one folder (by the path
// given, as path_below compares them), for checks that a file was or was not read: a folder
// starts the count at 0, null stops counting.
void count_reads_below(const char* folder);
u64 counted_reads();
// Writes a whole file: a regular file (or a new one) is replaced through a temporary file in
// its folder and a rename, so that after a failure or a kill it holds its old bytes or all the
// new ones, and no temporary file stays after a failure seen here. An existing file keeps its
// rights (and, where this process may, its owner); a new one gets the usual 0666 less the
// umask. A link is written through to the file it leads to. A target that is not a regular file
// (a FIFO, a device) is written where it stands, opened without waiting (a FIFO nobody reads
// fails at once). True only when every byte reached the file and it closed cleanly; a failure
// logs "vorn / io / write `path` failed: reason".
bool write_file(const char* path, const void* data, u64 size);
// A file this process may not write is refused ("Permission denied", as an open for writing
// is). Where no temporary file can be made beside it (the folder's rights, the path's length)
// or the new file cannot take its owner and group, the file is written in place, as an open
// with "wb" writes it (a failure then leaves it cut; a new file is removed again). A dangling
// link makes the file it names; links that loop are refused. Every write in place (a FIFO, a
// device too) ends with a line after engine.io.write_seconds.
constexpr ID32 kWriteSecondsSetting = core::id32("engine.io.write_seconds");
constexpr double kWriteSecondsDefault = 5.0;
// write_file for a save that must survive a power cut: the bytes are synced to the disk
// before the rename, and the rename after it. It first removes the temporary files in the
// folder whose process (the id in the name) is no longer running: saves killed part-way.
bool save_file(const char* path, const void* data, u64 size);
// Replaces the regular file at path (a link's target) with what `fill` writes to the path it
// is given, a new empty temporary file in the same folder (for writers that open files by
// path): renamed onto the target when fill answers true and removed otherwise (fill logs its
// own failure). A target that is not a regular file, one this process may not write, or one
// whose owner and group a new file cannot take is refused with a line.
bool replace_file_by(const char* path, bool (*fill)(const char* temp, void* context), void* context,
                     const char* what);
bool create_empty_file(const char* path);
// 0 when the directory exists or was made (with its parents), -1 otherwise (also when a
// file stands at the path or at one of its parents).
i8 make_directory(const char* path);
bool make_parent_directory(const char* path);
// Directories first, then files, each group sorted by name; a recursive listing puts each
// directory's contents right after it. Never yields "." or "..". Nothing is appended when
// the listing fails.
bool list_directory(const char* path, bool recurse, vn::Array<DirEntry>& out, bool skip_dot_files);

// The most bytes a listing holds of an entry's path and of its name (an entry past either
// fails list_directory): a file past them cannot be listed again.
constexpr u64 kPathMax = sizeof(DirEntry::path) - 1;
constexpr u64 kNameMax = sizeof(DirEntry::name) - 1;
// Whether a listing could name the file at path: its absolute form (a relative path starts at
// the working folder, runs of '/' count once) within kPathMax and each name within kNameMax.
// When not, `why` (when given) says by how much: "its path is 4098 bytes, the most a listing
// holds is 4095".
bool fits_listing(const char* path, std::string* why = nullptr);
// What a listing that goes on past failures could not list: a folder that could not be opened
// or read, or an entry past the limits (its folder, "/" and its name), with the reason.
struct Unlisted {
  std::string path;
  std::string reason;
};

// Whether `path` is `folder` or lies below it, by whole components ("/p/game" holds
// "/p/game/a" but not "/p/game-art"); trailing '/' on either is ignored, and "." and ".."
// segments of path are resolved first (lexically, links are not looked at).
bool path_below(const char* folder, const char* path);

// Folders that links met by a walk may lead into, held as their real paths (links, "." and
// ".." resolved). A folder that cannot be resolved (missing) adds nothing.
struct LinkBounds {
  std::vector<std::string> real;
  void add(const char* folder);
  // Whether a real path is one of the folders or lies below one (whole components).
  bool holds(const char* path) const;
};
// A link a bounded listing left out: where it is, and where it leads (its real path; the link's
// own text when it resolves nowhere: dangling, or a loop, `resolved` false).
struct LinkOut {
  std::string path;
  std::string target;
  bool resolved = false;
};
// The real path of path (links, "." and ".." resolved); false when it resolves nowhere.
bool real_path(const char* path, std::string& out);
// Whether the link at path leads outside the bounds, or nowhere; when it does, `out` (when
// given) names it. False for a link that leads inside them.
bool link_leads_out(const char* path, const LinkBounds& bounds, LinkOut* out);
// Whether a write at path would pass, once the path has entered the bounds, through a link that
// leads outside them or nowhere (a missing target, a loop): `out` (when given) names the first
// such link, which may be path itself. A path that never enters the bounds, or meets only links
// that lead inside them, answers false. Relative paths start at the working folder.
bool link_out_on_path(const char* path, const LinkBounds& bounds, LinkOut* out);
// list_directory that follows a link (to a file or a folder) only when it leads inside the
// bounds; every other link is left out with everything below it and appended to `outside`
// (when given), once per listing. Links inside are listed as list_directory lists them.
// With `unlisted`, what cannot be listed (a folder that cannot be opened or read, an entry past
// the limits) is left out with everything below it and appended there, with no line, and the
// rest is listed: false only when the folder itself cannot be (it is named there too).
bool list_directory_within(const char* path, bool recurse, vn::Array<DirEntry>& out, bool skip_dot_files,
                           const LinkBounds& bounds, std::vector<LinkOut>* outside,
                           std::vector<Unlisted>* unlisted = nullptr);
// A recursive listing held compactly, for trees of many entries (a DirEntry is 4.6 KB, and an
// asset scan of 100,000 files held 460 MB of them): every entry's path in one text, a NUL after
// each, in list_directory's order.
struct PathEntry {
  u64 at = 0;         // the path's first byte in `text`
  u32 length = 0;     // the path's bytes
  u32 name_at = 0;    // the name's first byte within the path
  u8 is_regular = 0;
  u8 is_directory = 0;
};
struct PathListing {
  std::vector<char> text;
  std::vector<PathEntry> entries;
  const char* path(const PathEntry& e) const { return text.data() + e.at; }
  const char* name(const PathEntry& e) const { return text.data() + e.at + e.name_at; }
};
// list_directory_within, recursive, appending to a compact listing.
bool list_paths_within(const char* path, PathListing& out, bool skip_dot_files, const LinkBounds& bounds,
                       std::vector<LinkOut>* outside, std::vector<Unlisted>* unlisted = nullptr);
int remove_file(const char* path);
bool remove_directory(const char* path);
// Deletes a file or a whole tree. Links are removed as links, never followed.
bool delete_path(const char* path);
bool copy_file(const char* source, const char* destination, bool overwrite);
// Copies a file or a tree, leaving out dot-named entries. Links inside the tree are copied
// as links.
bool copy_path(const char* source, const char* destination, bool overwrite);
bool rename_path(const char* source, const char* destination);
char* cwd();
int set_cwd(const char* path);

// Where things are on the machine, and the process environment.
const char* os();
char* home_directory();
// Folder of the running executable, ending in a separator. Owned by the module: do not free.
const char* app_directory();
char* process_path();
// The per-user preferences folder of an organisation and application (made when missing).
// Null, with one line, for a name that is not one folder name: "" or ".", one holding "/" or a
// backslash, ".." as a part, or a NUL byte (the lengths form counts the bytes, so a NUL can be seen).
char* prefs_directory(const char* organisation, const char* application);
char* prefs_directory(const char* organisation, u64 organisation_length, const char* application,
                      u64 application_length);
char* env_get(const char* name);
bool env_set(const char* name, const char* value);
bool env_unset(const char* name);
// Adds a folder to the machine-wide search path where the platform has one.
bool env_path_add(const char* folder);

// Organisation and application of the engine's own preferences folder.
inline constexpr const char* kPrefsOrganisation = "zoverevovi";
inline constexpr const char* kPrefsApplication = "vorn";

// Module search roots: folders laid out as root / module name / version, each version
// folder holding "module.vn". Root paths are interned and normalised.
struct ModuleRoot {
  const char* path;
  const char* source;  // "project", "vorn.vn", "binary" or "global"
};

struct ModuleRequest {
  const char* name;
  const char* version;
};

struct ResolvedModule {
  const char* name;
  const char* version;
  const char* root;  // null when not found
  const char* path;  // the module's folder, interned; null when not found
  bool found;
};

// Roots from the project's "vorn.project/modules.vn" (relative to that folder), then the
// ".vorn.paths" beside the executable and in the preferences folder.
void module_search_roots(const char* project_root, vn::Array<const char*>& out);
// Roots from the project's "modules.vn" and "vorn.vn" (relative to the project root), then
// the executable's and the preferences folder's ".vorn.paths", each with its source.
void project_search_roots(const char* project_root, vn::Array<ModuleRoot>& out);
// One answer per request, in request order: the first root holding name/version/module.vn.
// Names and versions that are not a single folder name are refused.
void resolve_modules(const vn::Array<const char*>& roots, const vn::Array<ModuleRequest>& requests,
                     vn::Array<ResolvedModule>& out);

namespace modules {
// Appends the roots that one parsed root file names ("paths" list, "path" install folder).
void collect_paths(const VNNode& root, const char* base, vn::Array<const char*>& out);
// Reads one root file and appends its roots with the source label, unique by path.
void collect_source(const char* file, const char* base, const char* source, vn::Array<ModuleRoot>& out);
}  // namespace modules

}  // namespace vorn::io
