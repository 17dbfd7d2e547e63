// Writes of the engine's own files below bounded folders, by descriptor (see vorn.io.beneath.h):
// the entry into the bounds, the walk down without following links, the check of each link's
// folder on its descriptor, and the whole-file write in the folder the walk opened.

#include "core/runtime/io/vorn.io.beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.io.at.h"

namespace vorn::io {

BeneathFolder::BeneathFolder(BeneathFolder&& other) noexcept : fd(other.fd), path(std::move(other.path)) {
  other.fd = -1;
}

BeneathFolder& BeneathFolder::operator=(BeneathFolder&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) close(fd);
    fd = other.fd;
    path = std::move(other.path);
    other.fd = -1;
  }
  return *this;
}

BeneathFolder::~BeneathFolder() {
  if (fd >= 0) close(fd);
}

// A named namespace, not an anonymous one: the unity build puts this file beside vorn.io.cpp.
namespace beneath {

// A folder of the walk: held as a place, and never a link itself.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::atomic<void (*)(const char*, void*)> g_hook{nullptr};
std::atomic<void*> g_hook_context{nullptr};

void before_open(const std::string& path) {
  if (auto hook = g_hook.load(std::memory_order_acquire)) hook(path.c_str(), g_hook_context.load());
}

struct Identity {
  dev_t dev;
  ino_t ino;
};

struct Walk {
  const LinkBounds& bounds;
  std::vector<Identity> folders;           // the bound folders as the file system knows them
  std::vector<std::vector<std::string>> parts;  // each bound's real path in components
  LinkOut* link;
  int hops = 0;
};

// The components of path made absolute (from the working folder), "." and ".." taken
// lexically (never above "/") and empty ones dropped; false when the working folder is unknown.
bool components(const char* path, std::vector<std::string>& out) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char* here = cwd();
    if (!here) return false;
    full = std::string(here) + "/" + full;
    free(here);
  }
  out.clear();
  for (size_t at = 0; at <= full.size();) {
    size_t end = full.find('/', at);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(at, end - at);
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    at = end + 1;
  }
  return true;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

std::string child(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Whether the open folder fd is one of the bound folders or lies below one: its parents are
// climbed by descriptor ("..") until a bound folder or the top.
bool inside(const Walk& w, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  int at = -1;  // the parent being looked at, owned here
  bool found = false;
  for (int depth = 0; depth < 4096 && !found; ++depth) {
    for (const Identity& b : w.folders) found = found || (b.dev == st.st_dev && b.ino == st.st_ino);
    if (found) break;
    const int up = openat(at >= 0 ? at : fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat above;
    if (up < 0 || fstat(up, &above) != 0) {
      if (up >= 0) close(up);
      break;
    }
    if (at >= 0) close(at);
    at = up;
    if (above.st_dev == st.st_dev && above.st_ino == st.st_ino) break;  // the top
    st = above;
  }
  if (at >= 0) close(at);
  return found;
}

// Names the link at path for a refusal: where it leads (its real path), or its own text when it
// resolves nowhere.
void name_link(Walk& w, const std::string& path) {
  if (w.link) link_leads_out(path.c_str(), LinkBounds(), w.link);  // no bounds: always named
}

Beneath walk_folder(Walk& w, const std::vector<std::string>& parts, bool make, bool must_enter, BeneathFolder& out,
                    bool& outside);

// The text of the link `name` in the open folder fd.
bool read_link(int fd, const std::string& name, std::string& text) {
  char buffer[sizeof(DirEntry::path)];
  const ssize_t n = readlinkat(fd, name.c_str(), buffer, sizeof(buffer) - 1);
  if (n < 0) return false;
  text.assign(buffer, (size_t)n);
  return true;
}

// Where the link `name` in folder leads: the components of its target, and the folder holding
// that target opened below the bounds (the target's own name left in `last` when `file`).
// link_out, naming the link (the outermost one where links lead through others), when the link
// leads outside the bounds, nowhere, or round a loop.
Beneath follow(Walk& w, const BeneathFolder& folder, const std::string& name, bool file, BeneathFolder& out,
               std::string& last) {
  std::string text;
  if (!read_link(folder.fd, name, text)) return Beneath::failed;
  std::vector<std::string> parts;
  const std::string target = !text.empty() && text[0] == '/' ? text : child(folder.path, text);
  Beneath got = ++w.hops > detail::kLinkHops || !components(target.c_str(), parts) || parts.empty() ? Beneath::link_out
                                                                                             : Beneath::done;
  if (got == Beneath::done && file) {
    last = parts.back();
    parts.pop_back();
  }
  bool outside = false;
  if (got == Beneath::done) got = walk_folder(w, parts, false, true, out, outside);
  if (got == Beneath::failed && (errno == ENOENT || errno == ENOTDIR)) got = Beneath::link_out;
  struct stat st;
  // A link to a missing file leads nowhere.
  if (got == Beneath::done && file && fstatat(out.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    got = Beneath::link_out;
  if (got == Beneath::link_out) name_link(w, child(folder.path, name));
  return got;
}

// Opens the first folder of parts that lies inside the bounds: where the path enters them. The
// folders above it are the machine's, opened as they stand; the one found is checked on its
// own descriptor. outside (with done): the path never enters them.
Beneath enter(Walk& w, const std::vector<std::string>& parts, BeneathFolder& out, size_t& at, bool& outside) {
  // Most paths are spelt from a bound folder's real path; others are resolved prefix by prefix.
  size_t found = parts.size() + 1;
  std::string real;
  for (size_t b = 0; b < w.parts.size(); ++b) {
    const std::vector<std::string>& bound = w.parts[b];
    if (bound.size() > parts.size() || bound.size() >= found) continue;
    if (std::equal(bound.begin(), bound.end(), parts.begin())) found = bound.size(), real = w.bounds.real[b];
  }
  for (size_t i = 0; found > parts.size() && i <= parts.size(); ++i) {
    if (!real_path(joined(parts, i).c_str(), real)) break;
    if (w.bounds.holds(real.c_str())) found = i;
  }
  if (found > parts.size()) {
    outside = true;
    return Beneath::done;
  }
  const std::string path = joined(parts, found);
  before_open(path);
  const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Beneath::failed;
  out = BeneathFolder();
  out.fd = fd;
  out.path = real;
  at = found;
  if (inside(w, fd)) return Beneath::done;
  // Changed since it was resolved: a link above the bounds that now leads elsewhere.
  name_link(w, path);
  return Beneath::link_out;
}

// Opens the folder of parts below the bounds, component by component (see the header).
// must_enter: the walk came through a link inside the bounds, so it has to end inside them.
Beneath walk_folder(Walk& w, const std::vector<std::string>& parts, bool make, bool must_enter, BeneathFolder& out,
                    bool& outside) {
  size_t at = 0;
  const Beneath entered = enter(w, parts, out, at, outside);
  if (entered != Beneath::done) return entered;
  if (outside) return must_enter ? Beneath::link_out : Beneath::done;
  for (int tries = 0; at < parts.size();) {
    const std::string& name = parts[at];
    before_open(child(out.path, name));
    const int fd = openat(out.fd, name.c_str(), kFolderFlags);
    if (fd >= 0) {
      BeneathFolder next;
      next.fd = fd;
      next.path = child(out.path, name);
      out = std::move(next);
      ++at;
      tries = 0;
      continue;
    }
    const int error = errno;
    struct stat st;
    const bool present = fstatat(out.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present && error == ENOENT && make && ++tries < 8) {
      if (mkdirat(out.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return Beneath::failed;
      continue;  // opened (or found changed) on the next turn
    }
    if (present && S_ISLNK(st.st_mode)) {
      BeneathFolder next;
      std::string unused;
      const Beneath got = follow(w, out, name, false, next, unused);
      if (got != Beneath::done) return got;
      out = std::move(next);
      ++at;
      continue;
    }
    if (present && S_ISDIR(st.st_mode) && ++tries < 8) continue;  // made meanwhile
    errno = present && !S_ISDIR(st.st_mode) ? ENOTDIR : error;
    return Beneath::failed;
  }
  return Beneath::done;
}

Walk make_walk(const LinkBounds& bounds, LinkOut* link) {
  Walk w{bounds, {}, {}, link};
  for (const std::string& b : bounds.real) {
    struct stat st;
    if (stat(b.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) w.folders.push_back({st.st_dev, st.st_ino});
    w.parts.emplace_back();
    if (!components(b.c_str(), w.parts.back())) w.parts.back().assign(1, std::string());  // matches no path
  }
  return w;
}

// open_file_beneath's walk; outside: the path never entered the bounds (nothing opened).
Beneath file_beneath(const char* path, const LinkBounds& bounds, bool make_folders, BeneathFolder& folder,
                     std::string& name, LinkOut* link, bool& outside) {
  outside = false;
  std::vector<std::string> parts;
  if (!path || !path[0] || !components(path, parts) || parts.empty()) {
    errno = path && path[0] ? EISDIR : ENOENT;
    return Beneath::failed;
  }
  if (bounds.real.empty()) {
    outside = true;
    return Beneath::done;
  }
  Walk w = make_walk(bounds, link);
  name = parts.back();
  parts.pop_back();
  Beneath got = walk_folder(w, parts, make_folders, false, folder, outside);
  // A link at the file's own name leads to the file it names, which must be there.
  for (struct stat st; got == Beneath::done && !outside;) {
    before_open(child(folder.path, name));
    if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) break;
    BeneathFolder next;
    std::string target;
    got = follow(w, folder, name, true, next, target);
    if (got != Beneath::done) return got;
    folder = std::move(next);
    name = std::move(target);
  }
  return got;
}

}  // namespace beneath

using namespace beneath;

namespace {

// A folder outside every bound, opened as it stands (made first when asked).
Beneath open_as_it_stands(const std::string& dir, bool make, BeneathFolder& folder) {
  if (make && make_directory(dir.c_str()) != 0) return Beneath::failed;
  folder = BeneathFolder();
  folder.fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  folder.path = dir;
  return folder.fd >= 0 ? Beneath::done : Beneath::failed;
}

// Whether the regular file `name` in the folder `dir` (a path from the working folder for
// AT_FDCWD) already holds exactly these bytes; in an open folder a link at the name is not
// followed. Such a file is left as it is: its time and inode stay, and a full disk fails nothing.
bool holds_bytes(int dir, const char* name, const void* data, u64 size) {
  const int saved = errno;
  const int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (dir == AT_FDCWD ? 0 : O_NOFOLLOW));
  struct stat st;
  bool same = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (u64)st.st_size == size;
  u8 chunk[16384];
  for (u64 at = 0; same && at < size;) {
    const ssize_t n = read(fd, chunk, (size_t)std::min<u64>(sizeof chunk, size - at));
    if (n < 0 && errno == EINTR) continue;
    same = n > 0 && memcmp(chunk, (const u8*)data + at, (size_t)n) == 0;
    at += n > 0 ? (u64)n : 0;
  }
  if (fd >= 0) close(fd);
  errno = saved;
  return same;
}

// A path no listing could name again is refused before any step (ENAMETOOLONG).
bool past_listing(const char* path) {
  if (!path || !path[0] || fits_listing(path)) return false;
  errno = ENAMETOOLONG;
  return true;
}

}  // namespace

Beneath open_file_beneath(const char* path, const LinkBounds& bounds, bool make_folders, BeneathFolder& folder,
                          std::string& name, LinkOut* link) {
  if (past_listing(path)) return Beneath::too_long;
  bool outside = false;
  const Beneath got = file_beneath(path, bounds, make_folders, folder, name, link, outside);
  if (got != Beneath::done || !outside) return got;
  // Outside the bounds: the folder as it stands.
  std::string at = path;
  const size_t slash = at.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
  name = slash == std::string::npos ? at : at.substr(slash + 1);
  return open_as_it_stands(dir, make_folders, folder);
}

Beneath open_folder_beneath(const char* path, const LinkBounds& bounds, bool make, BeneathFolder& folder,
                            LinkOut* link) {
  if (past_listing(path)) return Beneath::too_long;
  std::vector<std::string> parts;
  if (!path || !path[0] || !components(path, parts)) {
    errno = ENOENT;
    return Beneath::failed;
  }
  bool outside = bounds.real.empty();
  Walk w = make_walk(bounds, link);
  const Beneath got = outside ? Beneath::done : walk_folder(w, parts, make, false, folder, outside);
  if (got != Beneath::done || !outside) return got;
  return open_as_it_stands(path, make, folder);
}

Beneath write_file_beneath(const char* path, const LinkBounds& bounds, const void* data, u64 size, bool make_folders,
                           LinkOut* link) {
  if (past_listing(path)) return Beneath::too_long;
  BeneathFolder folder;
  std::string name;
  bool outside = false;
  const Beneath got = file_beneath(path, bounds, make_folders, folder, name, link, outside);
  if (got == Beneath::failed) {
    const int error = errno;
    spdlog::warn("vorn / io / write `{}` failed: {}\n", path ? path : "(null)",
                 system_error_text() ? system_error_text() : "unknown reason");
    errno = error;
  }
  if (got != Beneath::done) return got;
  if (outside) {
    if (holds_bytes(AT_FDCWD, path, data, size)) return Beneath::done;
    if (make_folders && !make_parent_directory(path)) return Beneath::failed;
    return write_file(path, data, size) ? Beneath::done : Beneath::failed;
  }
  const std::string shown = child(folder.path, name);
  before_open(shown);
  if (holds_bytes(folder.fd, name.c_str(), data, size)) return Beneath::done;
  return detail::write_whole_at(folder.fd, shown.c_str(), data, size, false) ? Beneath::done : Beneath::failed;
}

void set_beneath_step_hook(void (*hook)(const char* path, void* context), void* context) {
  g_hook_context.store(context);
  g_hook.store(hook, std::memory_order_release);
}

}  // namespace vorn::io
