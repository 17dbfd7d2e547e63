#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.at.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "core/runtime/core/vn/memory.h"
#include "core/runtime/core/vorn.settings.h"
#include "core/runtime/strings/vorn.strings.h"

namespace vorn::io {

namespace {

struct Freer {
  void* p;
  ~Freer() { free(p); }
};

// Why an entry of that path and name length cannot be listed.
std::string over_limit(u64 path_length, u64 name_length) {
  if (name_length > kNameMax)
    return "its name is " + std::to_string(name_length) + " bytes, the most a listing holds is " + std::to_string(kNameMax);
  return "its path is " + std::to_string(path_length) + " bytes, the most a listing holds is " + std::to_string(kPathMax);
}

const char* error_text_or(const char* fallback) {
  const char* t = system_error_text();
  return t ? t : fallback;
}

// The bytes of the UTF-8 form at p (`left` bytes on) and its code point in cp; 0 when they
// are none: a byte that starts no form (a continuation byte, C0, C1, F5..FF), a form cut short
// or broken, an overlong form, a surrogate or a value past U+10FFFF.
int utf8_form(const unsigned char* p, u64 left, u32& cp) {
  const unsigned c = p[0];
  const int extra = c < 0x80                  ? 0
                    : c >= 0xC2 && c <= 0xDF ? 1
                    : c >= 0xE0 && c <= 0xEF ? 2
                    : c >= 0xF0 && c <= 0xF4 ? 3
                                             : -1;
  if (extra < 0 || (u64)extra >= left) return 0;
  cp = extra ? c & (0x3Fu >> extra) : c;
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return extra + 1;
}

// Orders names as UTF-16 code units would: code points below U+D800 and the
// supplementary planes keep their order, U+E000..U+FFFF sort after the supplementary
// planes. Bytes that are not UTF-8 keep their byte value.
u32 utf16_order_key(const unsigned char*& p, const unsigned char* end) {
  u32 cp = 0;
  const int n = utf8_form(p, (u64)(end - p), cp);
  if (n == 0) return *p++;
  p += n;
  if (cp >= 0xE000 && cp <= 0xFFFF) return cp + 0x110000;
  return cp;
}

int compare_names(const char* a, u32 la, const char* b, u32 lb) {
  const unsigned char* pa = (const unsigned char*)a;
  const unsigned char* pb = (const unsigned char*)b;
  const unsigned char* ea = pa + la;
  const unsigned char* eb = pb + lb;
  while (pa < ea && pb < eb) {
    if (*pa == *pb && *pa < 0x80) {
      ++pa;
      ++pb;
      continue;
    }
    u32 ka = utf16_order_key(pa, ea);
    u32 kb = utf16_order_key(pb, eb);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  if (pa < ea) return 1;
  if (pb < eb) return -1;
  return 0;
}

struct Pending {
  u32 name_offset;
  u16 name_length;
  u8 is_regular;
  u8 is_directory;
  u8 is_link;
  u8 via_link;  // a folder reached through a link
};

struct DirId {
  dev_t dev;
  ino_t ino;
};

// One listed entry before it becomes a DirEntry: its name lives in Walk::names, and its
// path is its parent's path, "/" and the name.
struct Found {
  u32 name_offset;
  i32 parent;  // index in Walk::found, -1 for the listed folder itself
  u16 path_length;
  u16 name_length;
  u8 is_regular;
  u8 is_directory;
  u8 is_link;
};

struct Walk {
  bool recurse;
  bool skip_dot_files;
  bool follow_links;  // list through links to folders outside the tree, each real folder once
  char* root_real;  // the listed folder's real path (follow_links only; null when unknown)
  const LinkBounds* bounds = nullptr;  // when set, links are followed only into these folders
  std::vector<LinkOut>* outside = nullptr;  // the links left out for leading elsewhere
  std::vector<Unlisted>* unlisted = nullptr;  // when set, what cannot be listed is left out here
  std::set<std::pair<dev_t, ino_t>> listed;  // every real folder listed so far
  vn::Array<DirId> stack;
  vn::Array<char> names;
  vn::Array<Pending> pending;  // entries of the folders being listed, innermost last
  vn::Array<Found> found;
  char current[sizeof(DirEntry::path) + 1];  // the folder being listed
};

void sort_pending(Pending* items, u64 n, const char* names) {
  auto less = [names](const Pending& x, const Pending& y) {
    if (x.is_directory != y.is_directory) return x.is_directory > y.is_directory;
    return compare_names(names + x.name_offset, x.name_length, names + y.name_offset, y.name_length) < 0;
  };
  // Insertion sort for short runs, otherwise a merge sort into a scratch buffer.
  if (n < 2) return;
  if (n <= 24) {
    for (u64 i = 1; i < n; ++i) {
      Pending v = items[i];
      u64 j = i;
      while (j > 0 && less(v, items[j - 1])) {
        items[j] = items[j - 1];
        --j;
      }
      items[j] = v;
    }
    return;
  }
  vn::Array<Pending> tmp(alloc());
  vn::array::resize(tmp, n);
  Pending* src = items;
  Pending* dst = tmp.items;
  for (u64 width = 1; width < n; width *= 2) {
    for (u64 lo = 0; lo < n; lo += 2 * width) {
      u64 mid = lo + width < n ? lo + width : n;
      u64 hi = lo + 2 * width < n ? lo + 2 * width : n;
      u64 i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = less(src[j], src[i]) ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    Pending* t = src;
    src = dst;
    dst = t;
  }
  if (src != items) memcpy((void*)items, (const void*)src, n * sizeof(Pending));
}

unsigned char kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return DT_LNK;
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISREG(mode)) return DT_REG;
  return DT_FIFO;
}

// Whether the walk lists through the link to a folder in w.current: not when the folder lies
// in the listed tree (it is listed where it is), so links that fan out, or alias a folder of
// the tree, list no folder twice; one outside is listed at its first link (walk_dir skips a
// folder already listed).
bool list_through_link(const Walk& w) {
  if (!w.root_real) return false;
  char* real = realpath(w.current, nullptr);
  if (!real) return false;
  const bool inside = path_below(w.root_real, real);
  free(real);
  return !inside;
}

// Whether a bounded walk leaves out the link `name` in the folder being listed: true (noted in
// w.outside) when it leads outside the bounds or resolves nowhere.
bool link_left_out(Walk& w, u64 dir_length, const char* name) {
  std::string path(w.current, dir_length);
  if (path != "/") path += '/';
  path += name;
  LinkOut out;
  if (!link_leads_out(path.c_str(), *w.bounds, &out)) return false;
  if (w.outside) w.outside->push_back(std::move(out));
  return true;
}

// A folder the walk could not open or read (errno says why): the listing fails with a line,
// or, going on past failures, the folder is noted and left out (its own entry, the last one
// found, too), and only the listed folder itself fails it.
bool folder_unlisted(Walk& w, const char* dir, i32 parent) {
  const char* why = error_text_or("unknown reason");
  if (!w.unlisted) {
    spdlog::warn("vorn / io / list `{}` failed: {}\n", dir, why);
    return false;
  }
  w.unlisted->push_back(Unlisted{dir, why});
  if (parent >= 0 && w.found.count == (u64)parent + 1) --w.found.count;
  return parent >= 0;
}

// Lists the folder in w.current (normalised, no trailing "/" except a bare root); parent
// is its index in w.found.
bool walk_dir(Walk& w, u64 dir_length, i32 parent) {
  const char* dir = w.current;
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // Below the top, a walk that does not follow links refuses to open one.
  if (!w.follow_links && w.stack.count > 0) flags |= O_NOFOLLOW;
  int fd = open(dir, flags);
  if (fd < 0) return folder_unlisted(w, dir, parent);
  struct stat st;
  bool pushed = false;
  if (fstat(fd, &st) == 0) {
    for (const DirId& id : w.stack)
      if (id.dev == st.st_dev && id.ino == st.st_ino) {
        // A link led back to a folder being listed: nothing below it is listed again.
        close(fd);
        spdlog::debug("vorn / io / list `{}` loops back to a parent, not followed\n", dir);
        return true;
      }
    if (w.follow_links && !w.listed.insert({st.st_dev, st.st_ino}).second) {
      // Reached again through another link: each real folder is listed once.
      close(fd);
      spdlog::debug("vorn / io / list `{}` was listed through another path, not again\n", dir);
      return true;
    }
    vn::array::push(w.stack, DirId{st.st_dev, st.st_ino});
    pushed = true;
  }
  DIR* d = fdopendir(fd);
  if (!d) {
    const int error = errno;
    close(fd);
    if (pushed) --w.stack.count;
    errno = error;
    return folder_unlisted(w, dir, parent);
  }

  bool root_dir = dir_length == 1 && dir[0] == '/';
  u64 prefix = root_dir ? 1 : dir_length + 1;
  u64 base = w.pending.count;
  bool ok = true, left_out = false;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) {
      // Nothing of a folder read part of the way is listed.
      if (errno != 0) {
        left_out = folder_unlisted(w, dir, parent);
        ok = false;
      }
      break;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    if (w.skip_dot_files && name[0] == '.') continue;
    u64 nl = strlen(name);
    if (nl > kNameMax || prefix + nl > kPathMax) {
      if (w.unlisted) {
        w.unlisted->push_back(Unlisted{std::string(dir, dir_length) + (root_dir ? "" : "/") + name,
                                       over_limit(prefix + nl, nl)});
        continue;
      }
      spdlog::warn("vorn / io / list `{}` failed: the entry `{}` is over the path limit\n", dir, name);
      ok = false;
      break;
    }
    Pending p = {(u32)w.names.count, (u16)nl, 0, 0, 0, 0};
    unsigned char type = e->d_type;
    struct stat es;
    if (type == DT_UNKNOWN)
      type = fstatat(dirfd(d), name, &es, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(es.st_mode) : (unsigned char)DT_FIFO;
    if (type == DT_LNK && w.bounds && link_left_out(w, dir_length, name)) continue;
    if (type == DT_LNK && w.follow_links) {
      // Listed as what it points to; a dangling link counts as an ordinary entry.
      type = fstatat(dirfd(d), name, &es, 0) == 0 ? kind_of(es.st_mode) : (unsigned char)DT_REG;
      p.via_link = type == DT_DIR;
    }
    if (type == DT_LNK) {
      p.is_link = 1;
    } else {
      p.is_directory = type == DT_DIR;
      p.is_regular = type == DT_REG;
    }
    vn::array::append(w.names, name, nl + 1);
    vn::array::push(w.pending, p);
  }
  closedir(d);

  u64 end = w.pending.count;
  if (ok) {
    sort_pending(w.pending.items + base, end - base, w.names.items);
    if (!root_dir) w.current[dir_length] = '/';
    for (u64 i = base; i < end; ++i) {
      Pending p = w.pending.items[i];  // the array grows while sub-folders are listed
      u64 path_length = prefix + p.name_length;
      i32 index = (i32)w.found.count;
      vn::array::push(w.found, Found{p.name_offset, parent, (u16)path_length, p.name_length, p.is_regular,
                                     p.is_directory, p.is_link});
      if (w.recurse && p.is_directory) {
        memcpy(w.current + prefix, w.names.items + p.name_offset, p.name_length + 1u);
        if (p.via_link && !list_through_link(w)) {
          spdlog::debug("vorn / io / list `{}` links into the listed tree, not followed\n", w.current);
          continue;
        }
        if (!walk_dir(w, path_length, index)) {
          ok = false;
          break;
        }
      }
    }
    w.current[dir_length] = 0;
  }
  w.pending.count = base;
  if (pushed) --w.stack.count;
  return ok || left_out;
}

// The walk of a listing, its entries in w.found (parents before what they hold), their names in
// w.names; `emit(w, dir, length)` turns them into the caller's form. False when refused or when
// the walk failed (nothing emitted).
template <typename Emit>
bool walk_listing(const char* path, bool recurse, bool skip_dot_files, bool follow_links, const LinkBounds* bounds,
                  std::vector<LinkOut>* outside, std::vector<Unlisted>* unlisted, Emit emit) {
  if (!path || !path[0]) {
    spdlog::warn("vorn / io / list `{}` failed: empty path\n", path ? path : "(null)");
    return false;
  }
  Freer dir{vorn::strings::path_normalize(path)};
  char* d = (char*)dir.p;
  if (!d) return false;
  u64 n = strlen(d);
  if (n > 1 && d[n - 1] == '/') d[--n] = 0;
  if (n + 1 > kPathMax) {
    spdlog::warn("vorn / io / list `{}` failed: {}\n", d, strerror(ENAMETOOLONG));
    return false;
  }
  Walk* w = VN_NEW(alloc(), Walk);
  w->recurse = recurse;
  w->skip_dot_files = skip_dot_files;
  w->follow_links = follow_links;
  w->root_real = follow_links ? realpath(d, nullptr) : nullptr;
  w->bounds = bounds;
  w->outside = outside;
  w->unlisted = unlisted;
  w->stack = vn::Array<DirId>(alloc());
  w->names = vn::Array<char>(alloc());
  w->pending = vn::Array<Pending>(alloc());
  w->found = vn::Array<Found>(alloc());
  memcpy(w->current, d, n + 1);
  bool ok = walk_dir(*w, n, -1) && emit(*w, (const char*)d, n);
  free(w->root_real);
  VN_DELETE(alloc(), w);
  return ok;
}

bool list_impl(const char* path, bool recurse, vn::Array<DirEntry>& out, bool skip_dot_files, bool follow_links,
               vn::Array<u8>* links, const LinkBounds* bounds = nullptr, std::vector<LinkOut>* outside = nullptr,
               std::vector<Unlisted>* unlisted = nullptr) {
  return walk_listing(path, recurse, skip_dot_files, follow_links, bounds, outside, unlisted,
                      [&](const Walk& w, const char* d, u64 n) {
    // The records are sized once: growing an array of them would copy every record.
    u64 start = out.count;
    vn::array::resize(out, start + w.found.count);
    bool ok = out.count == start + w.found.count;
    bool root_dir = n == 1 && d[0] == '/';
    for (u64 i = 0; ok && i < w.found.count; ++i) {
      const Found& f = w.found.items[i];
      DirEntry& e = out.items[start + i];
      // Parents come before their entries, so the parent's path is already written.
      const char* parent = f.parent < 0 ? d : out.items[start + (u64)f.parent].path;
      u64 parent_length = f.path_length - f.name_length - 1u;
      if (f.parent < 0 && root_dir) parent_length = 0;
      memcpy(e.path, parent, parent_length);
      e.path[parent_length] = '/';
      const char* name = w.names.items + f.name_offset;
      memcpy(e.path + parent_length + 1, name, f.name_length + 1u);
      memcpy(e.name, name, f.name_length + 1u);
      const char* ext = vorn::strings::path_ext(e.name);
      if (ext)
        memcpy(e.ext, ext, (u64)(e.name + f.name_length - ext) + 1);
      else
        e.ext[0] = 0;
      e.is_regular = f.is_regular;
      e.is_directory = f.is_directory;
      if (links) vn::array::push(*links, f.is_link);
    }
    return ok;
  });
}

bool list_paths_impl(const char* path, PathListing& out, bool skip_dot_files, const LinkBounds& bounds,
                       std::vector<LinkOut>* outside, std::vector<Unlisted>* unlisted) {
  return walk_listing(path, true, skip_dot_files, true, &bounds, outside, unlisted,
                      [&](const Walk& w, const char* d, u64 n) {
    const u64 base = out.entries.size();
    out.entries.reserve(base + w.found.count);
    const bool root_dir = n == 1 && d[0] == '/';
    for (u64 i = 0; i < w.found.count; ++i) {
      const Found& f = w.found.items[i];
      // Parents come before their entries, so the parent's path is already there.
      const u64 parent_length = f.parent < 0 && root_dir ? 0 : f.path_length - f.name_length - 1u;
      const u64 at = out.text.size();
      const char* parent = f.parent < 0 ? d : out.text.data() + out.entries[base + (u64)f.parent].at;
      out.text.insert(out.text.end(), parent, parent + parent_length);
      out.text.push_back('/');
      const char* name = w.names.items + f.name_offset;
      out.text.insert(out.text.end(), name, name + f.name_length + 1u);
      out.entries.push_back(PathEntry{at, (u32)(parent_length + 1u + f.name_length), (u32)(parent_length + 1u),
                                      f.is_regular, f.is_directory});
    }
    return true;
  });
}

std::atomic<u32> g_temp_counter{0};

// The name an operation in the open folder `dir` takes for path: the path itself for AT_FDCWD,
// else its last component (the whole path then only names the file in lines).
const char* in_folder(int dir, const char* path) {
  if (dir == AT_FDCWD) return path;
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A lock on the whole of an open file, held by its open file description (not the process, so
// a second open of the same file, here or in any other process, is refused it, and closing
// another descriptor of the file keeps it). F_WRLCK needs a descriptor open for writing.
int lock_whole(int fd, short type) {
  struct flock l = {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  int r;
  do r = fcntl(fd, F_OFD_SETLK, &l);
  while (r != 0 && errno == EINTR);
  return r;
}

// Whether a lock was refused because another open of the file holds one (not because the
// file system keeps no locks).
bool lock_taken(int error) { return error == EAGAIN || error == EACCES; }

// Opens a new temporary file in the folder of path (O_EXCL) and locks it for as long as the
// descriptor (or a copy of it) stays open: a locked temporary file is a save in progress, which
// no cleaner removes. A cleaner may take the file between the open and the lock: one still
// holding it refuses the lock, one done with it has removed the name (a cleaner removes only
// while it holds its lock, so once the name still gives the locked file it stays). Either way
// the file is left and the next name tried. Writes the file's path to out. With an open folder
// `dir`, the file is made there.
int open_temp_beside(const char* path, char* out, u64 out_size, int dir = AT_FDCWD) {
  const char* slash = strrchr(path, '/');
  u64 dl = slash ? (u64)(slash - path + 1) : 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    u32 n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    int w = snprintf(out, out_size, "%.*s.vorn-tmp-%d-%u-%x", (int)dl, path, (int)getpid(), n,
                     (unsigned)(rand() & 0xffff));
    if (w < 0 || (u64)w >= out_size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = openat(dir, in_folder(dir, out), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    // A file system without locks: no cleaner can lock the file either, so it is kept.
    const bool locked = lock_whole(fd, F_WRLCK) == 0;
    if (!locked && !lock_taken(errno)) return fd;
    struct stat held, named;
    if (locked && fstat(fd, &held) == 0 && fstatat(dir, in_folder(dir, out), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
  errno = EEXIST;
  return -1;
}


// Moves the finished temporary file onto the destination; without overwrite an existing
// destination is left alone and the move fails.
bool commit_temp(const char* temp, const char* destination, bool overwrite, int dir = AT_FDCWD) {
  temp = in_folder(dir, temp);
  destination = in_folder(dir, destination);
  if (overwrite) return renameat(dir, temp, dir, destination) == 0;
  if (renameat2(dir, temp, dir, destination, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // No atomic "no replace" on this file system: a hard link fails on an existing name.
  if (linkat(dir, temp, dir, destination, 0) != 0) return false;
  unlinkat(dir, temp, 0);
  return true;
}

// Where a write to path lands: the path itself, or the file a link (or a chain of them) leads
// to. A dangling link leads to the missing file its last link names, which a write then makes.
// Null, with errno ELOOP, for links that loop.
char* write_target(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return vorn::strings::dup(path);
  if (stat(path, &st) == 0) {
    char* real = realpath(path, nullptr);
    return real ? real : vorn::strings::dup(path);
  }
  if (errno == ELOOP) return nullptr;
  std::string at = path;
  // As many links as the kernel follows, then the name the last one gives.
  for (int hop = 0; hop <= detail::kLinkHops; ++hop) {
    char text[sizeof(DirEntry::path)];
    ssize_t n = lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? readlink(at.c_str(), text, sizeof(text) - 1) : -1;
    if (n < 0) return vorn::strings::dup(at.c_str());
    text[n] = 0;
    const size_t slash = at.rfind('/');
    at = text[0] == '/' || slash == std::string::npos ? std::string(text) : at.substr(0, slash + 1) + text;
  }
  errno = ELOOP;
  return nullptr;
}

// What a replacement writes: bytes, the rest of an open file, or what a writer that opens
// files by path writes to the temporary file's path.
struct Content {
  const void* data = nullptr;
  u64 size = 0;
  int source_fd = -1;
  bool (*fill)(const char* temp, void* context) = nullptr;
  void* context = nullptr;
};

// Makes the rename of a file in path's folder last (best effort: some file systems refuse a
// folder's fsync, and the file is already in place by then).
void sync_folder_of(const char* path) {
  const char* slash = strrchr(path, '/');
  char folder[sizeof(DirEntry::path) + 64];
  int n = slash ? snprintf(folder, sizeof(folder), "%.*s", (int)(slash == path ? 1 : slash - path), path)
                : snprintf(folder, sizeof(folder), ".");
  if (n < 0 || (u64)n >= sizeof(folder)) return;
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

constexpr char kTempPrefix[] = ".vorn-tmp-";

// Reads a number as printf's "%u" (or "%x" with hex) writes it at p: no sign, blank or
// leading zero, at most max. The position after it, or null.
const char* printed_number(const char* p, bool hex, u64 max, u64& value) {
  value = 0;
  const char* start = p;
  for (;; ++p) {
    const char c = *p;
    const int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) break;
    if (p - start == 1 && *start == '0') return nullptr;
    value = value * (hex ? 16u : 10u) + (u64)digit;
    if (value > max) return nullptr;
  }
  return p == start ? nullptr : p;
}

// Whether name is exactly what open_temp_beside makes: ".vorn-tmp-<pid>-<n>-<hex>", the
// process id above 0, the counter a 32-bit number, the hex at most 0xffff.
bool is_temp_name(const char* name) {
  if (strncmp(name, kTempPrefix, sizeof(kTempPrefix) - 1) != 0) return false;
  u64 pid = 0, n = 0, hex = 0;
  const char* p = printed_number(name + sizeof(kTempPrefix) - 1, false, INT_MAX, pid);
  if (!p || pid == 0 || *p != '-') return false;
  p = printed_number(p + 1, false, UINT32_MAX, n);
  if (!p || *p != '-') return false;
  p = printed_number(p + 1, true, 0xffff, hex);
  return p && *p == 0;
}

// Removes the temporary files in path's folder that no save still writes (a save killed
// part-way): those it can lock, as a save holds its lock until the rename. Whatever process
// id a name carries (a process in another PID namespace or on another machine may share it),
// a locked file is kept; so are links, folders and other kinds of file, and names that only
// resemble the engine's.
void remove_stale_temps(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string folder = slash ? std::string(path, slash == path ? 1 : (size_t)(slash - path)) : std::string(".");
  int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* d = fdopendir(dir_fd);
  if (!d) {
    close(dir_fd);
    return;
  }
  int saved = errno;
  while (struct dirent* e = readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // Locked, the file is the same one the name still gives (not one made there since).
    struct stat held, named;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && lock_whole(fd, F_RDLCK) == 0 &&
        fstatat(dirfd(d), e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && unlinkat(dirfd(d), e->d_name, 0) == 0)
      spdlog::debug("vorn / io / removed `{}/{}`, left by a save that no longer writes it\n", folder, e->d_name);
    close(fd);
  }
  closedir(d);
  errno = saved;
}

// Logs a replacement's failure; when its temporary file could not be removed either, the line
// names it, since it stays beside the target.
void say_failed(const char* what, const char* destination, int error, const char* temp, int temp_error) {
  errno = error;
  std::string reason = error_text_or("unknown reason");
  if (temp && temp_error != 0) {
    errno = temp_error;
    reason += std::string("; its temporary file `") + temp + "` stays, it could not be removed: " +
              error_text_or("unknown reason");
  }
  spdlog::warn("vorn / io / {} `{}` failed: {}\n", what, destination, reason);
  errno = error;
}

// The in-place writes' time bound: the setting, or the default (with a line) when it is not a
// number of seconds above 0 and at most a day.
double in_place_bound() {
  if (!settings::initialized() || settings::get_type(kWriteSecondsSetting) == (u32)settings::ValueType::none)
    return kWriteSecondsDefault;
  const bool number = settings::get_type(kWriteSecondsSetting) == (u32)settings::ValueType::number;
  const double seconds = number ? settings::get_number(kWriteSecondsSetting, kWriteSecondsDefault) : -1.0;
  if (seconds > 0.0 && seconds <= 86400.0) return seconds;
  if (number)
    spdlog::warn("vorn / io / engine.io.write_seconds `{}` is not a number of seconds above 0 and at most 86400: {} s "
                 "is used\n", seconds, kWriteSecondsDefault);
  else
    spdlog::warn("vorn / io / engine.io.write_seconds is not a number: {} s is used\n", kWriteSecondsDefault);
  return kWriteSecondsDefault;
}

// Writes all of data to fd (non-blocking where it can wait: a pipe, a device), waiting for
// room while the time bound lasts; false with errno ETIMEDOUT past it.
bool write_bounded(int fd, const void* data, u64 size, double seconds, u64& written) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const char* p = (const char*)data;
  while (written < size) {
    const u64 left = size - written;
    ssize_t w = write(fd, p + written, left > (1u << 30) ? (1u << 30) : left);
    if (w > 0) {
      written += (u64)w;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (wait <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    struct pollfd pfd = {fd, POLLOUT, 0};
    if (poll(&pfd, 1, (int)std::min<long long>(wait, 1000)) < 0 && errno != EINTR) return false;
  }
  return true;
}

// Writes a target where it stands, as a file opened with "wb" is written: a FIFO, a device or a
// socket (st set, not regular; a rename would put a file in its place), or a regular file whose
// folder takes no temporary file beside it (st regular: truncated first; null: made here and
// removed again when the write fails). Opened without waiting, so a FIFO nobody reads fails at
// once; the whole write is bounded by engine.io.write_seconds.
bool write_in_place(const char* target, const struct stat* st, const void* data, u64 size, const char* what,
                    int dir = AT_FDCWD) {
  const bool regular = !st || S_ISREG(st->st_mode);
  int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (regular) flags |= O_TRUNC | (st ? 0 : O_CREAT | O_EXCL);
  // In an open folder nothing at the name is followed.
  if (dir != AT_FDCWD) flags |= O_NOFOLLOW;
  int fd = openat(dir, in_folder(dir, target), flags, 0666);
  const double seconds = in_place_bound();
  u64 written = 0;
  bool ok = fd >= 0 && write_bounded(fd, data, size, seconds, written);
  int saved = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) return true;
  if (fd >= 0 && !st) unlinkat(dir, in_folder(dir, target), 0);
  errno = saved;
  if (saved == ETIMEDOUT)
    spdlog::warn("vorn / io / {} `{}` failed: {} of {} bytes were taken in {} s (engine.io.write_seconds), the "
                 "rest was not written\n", what, target, written, size, seconds);
  else if (st && S_ISFIFO(st->st_mode) && saved == ENXIO)
    spdlog::warn("vorn / io / {} `{}` failed: it is a FIFO that no process reads\n", what, target);
  else
    spdlog::warn("vorn / io / {} `{}` failed: {}\n", what, target, error_text_or("unknown reason"));
  errno = saved;
  return false;
}

// Whether a temporary file could not be made beside a target for want of rights or of room in
// the path, where a write in place still may work.
bool no_temp_beside(int error) { return error == EACCES || error == EPERM || error == ENAMETOOLONG; }

// Writes the content to a temporary file beside destination, then renames it into place.
// keep_mode gives the new file that mode; owner (when set) its owner and group, or the
// replacement does not happen: bytes are then written in place (in_place), else refused.
// durable syncs the bytes to the disk before the rename and the rename after it, and removes
// the temporary files of killed saves beside it first (a save by path). With an open folder
// `dir`, every file is made, renamed and removed in it (see in_folder).
bool replace_file(const char* destination, const Content& content, mode_t mode, bool keep_mode,
                  const struct stat* owner, bool overwrite, bool durable, bool in_place, const char* what,
                  int dir = AT_FDCWD) {
  const bool bytes = in_place && !content.fill && content.source_fd < 0;
  if (durable) remove_stale_temps(destination);
  char temp[sizeof(DirEntry::path) + 64];
  int fd = open_temp_beside(destination, temp, sizeof(temp), dir);
  if (fd < 0) {
    const int error = errno;
    if (bytes && no_temp_beside(error)) {
      spdlog::debug("vorn / io / {} `{}`: no temporary file beside it ({}), written in place\n", what, destination,
                    error_text_or("unknown reason"));
      return write_in_place(destination, owner, content.data, content.size, what, dir);
    }
    say_failed(what, destination, error, nullptr, 0);
    return false;
  }
  if (owner) {
    // The new file takes the old one's owner and group (this process's and the folder's by
    // default), or the old file stays where it is.
    struct stat made;
    const bool same = fstat(fd, &made) == 0 && made.st_uid == owner->st_uid && made.st_gid == owner->st_gid;
    if (!same && fchown(fd, owner->st_uid, owner->st_gid) != 0) {
      const int error = errno;
      close(fd);
      unlinkat(dir, in_folder(dir, temp), 0);
      if (bytes) {
        spdlog::debug("vorn / io / {} `{}`: its owner and group cannot be given to a new file, written in place\n",
                      what, destination);
        return write_in_place(destination, owner, content.data, content.size, what, dir);
      }
      errno = error;
      spdlog::warn("vorn / io / {} `{}` failed: its owner and group cannot be kept ({})\n", what, destination,
                   error_text_or("unknown reason"));
      return false;
    }
  }
  bool ok = true;
  bool said = false;  // a writer by path says its own failures
  if (content.fill) {
    ok = content.fill(temp, content.context);
    said = !ok;
  } else if (content.source_fd >= 0) {
    char buffer[65536];
    for (;;) {
      ssize_t r = read(content.source_fd, buffer, sizeof(buffer));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        ok = false;
        break;
      }
      if (r == 0) break;
      if (!write_all(fd, buffer, (u64)r)) {
        ok = false;
        break;
      }
    }
  } else if (content.size > 0) {
    ok = write_all(fd, content.data, content.size);
  }
  if (ok && keep_mode) ok = fchmod(fd, mode & 07777) == 0;
  if (ok && durable) ok = fsync(fd) == 0;
  int saved = errno;
  // A copy of the descriptor keeps the file locked past the close (which reports the last
  // write errors) until the rename has taken its name.
  const int hold = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok) {
    ok = commit_temp(temp, destination, overwrite, dir);
    saved = errno;
  }
  if (!ok) {
    const int left = unlinkat(dir, in_folder(dir, temp), 0) == 0 ? 0 : errno;
    if (!said || left != 0) say_failed(what, destination, saved, temp, left);
    errno = saved;
  }
  if (hold >= 0) close(hold);
  errno = saved;
  if (ok && durable) sync_folder_of(destination);
  return ok;
}

}  // namespace

bool write_all(int fd, const void* data, u64 size) {
  const char* p = (const char*)data;
  while (size > 0) {
    const ssize_t w = write(fd, p, size > (1u << 30) ? (1u << 30) : size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    size -= (u64)w;
  }
  return true;
}

namespace detail {

bool write_whole_at(int dir, const char* t, const void* data, u64 size, bool durable) {
  // In an open folder a link at the name (one put there since the caller looked) is not
  // followed: the new file takes its place.
  struct stat st;
  bool present = fstatat(dir, in_folder(dir, t), &st, dir == AT_FDCWD ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                 !S_ISLNK(st.st_mode);
  if (present && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    spdlog::warn("vorn / io / write `{}` failed: {}\n", t, error_text_or("is a directory"));
    return false;
  }
  if (present && !S_ISREG(st.st_mode)) return write_in_place(t, &st, data, size, "write", dir);
  // A file this process may not open for writing is not replaced (a rename needs only the
  // folder's rights).
  if (present && faccessat(dir, in_folder(dir, t), W_OK, AT_EACCESS) != 0) {
    spdlog::warn("vorn / io / write `{}` failed: {}\n", t, error_text_or("unknown reason"));
    return false;
  }
  Content content;
  content.data = data;
  content.size = size;
  return replace_file(t, content, present ? st.st_mode : 0, present, present ? &st : nullptr, true, durable, true,
                      "write", dir);
}

}  // namespace detail

namespace {

// Whole-file writes: a regular file (or a new one) is replaced through a temporary file and a
// rename, keeping an existing file's rights; a link is written through to its target.
bool write_whole(const char* path, const void* data, u64 size, bool durable) {
  if (!path || !path[0] || (!data && size > 0)) {
    spdlog::warn("vorn / io / write `{}` failed: {}\n", path ? path : "(null)",
                 path && path[0] ? "no data" : "empty path");
    return false;
  }
  Freer target{write_target(path)};
  const char* t = (const char*)target.p;
  if (!t) {
    spdlog::warn("vorn / io / write `{}` failed: {}\n", path, error_text_or("unknown reason"));
    return false;
  }
  return detail::write_whole_at(AT_FDCWD, t, data, size, durable);
}

// Copies a link as a link: the new link holds the same target text.
bool copy_link(const char* source, const char* destination, bool overwrite) {
  char target[sizeof(DirEntry::path)];
  ssize_t n = readlink(source, target, sizeof(target) - 1);
  if (n < 0) {
    spdlog::warn("vorn / io / copy link `{}` failed: {}\n", source, error_text_or("unknown reason"));
    return false;
  }
  target[n] = 0;
  struct stat st;
  bool present = lstat(destination, &st) == 0;
  if (present && !overwrite) return false;
  if (!present) {
    if (symlink(target, destination) == 0) return true;
    spdlog::warn("vorn / io / copy link `{}` to `{}` failed: {}\n", source, destination,
                 error_text_or("unknown reason"));
    return false;
  }
  char temp[sizeof(DirEntry::path) + 64];
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = open_temp_beside(destination, temp, sizeof(temp));
    if (fd < 0) break;
    close(fd);
    unlink(temp);
    if (symlink(target, temp) == 0) {
      if (rename(temp, destination) == 0) return true;
      unlink(temp);
      break;
    }
    if (errno != EEXIST) break;
  }
  spdlog::warn("vorn / io / copy link `{}` to `{}` failed: {}\n", source, destination,
               error_text_or("unknown reason"));
  return false;
}

}  // namespace

// Text conversion -------------------------------------------------------------------

u16* utf8_to_utf16(const char* text, u64 length) {
  if (!text || length == 0) return nullptr;
  const unsigned char* p = (const unsigned char*)text;
  u16* r = (u16*)malloc((length + 1) * sizeof(u16));
  if (!r) return nullptr;
  u64 o = 0;
  u64 i = 0;
  while (i < length) {
    u32 cp = 0;
    const int n = utf8_form(p + i, length - i, cp);
    if (n == 0) {
      free(r);
      return nullptr;
    }
    i += (u64)n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r[o++] = (u16)(0xD800 + (cp >> 10));
      r[o++] = (u16)(0xDC00 + (cp & 0x3FF));
    } else {
      r[o++] = (u16)cp;
    }
  }
  r[o] = 0;
  return r;
}

u16* utf8_to_utf16(const char* text) { return text ? utf8_to_utf16(text, strlen(text)) : nullptr; }

char* utf16_to_utf8(const u16* text) {
  if (!text) return nullptr;
  u64 n = 0;
  while (text[n]) ++n;
  char* r = (char*)malloc(n * 3 + 1);
  if (!r) return nullptr;
  u64 o = 0;
  for (u64 i = 0; i < n; ++i) {
    u32 cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        free(r);
        return nullptr;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      free(r);
      return nullptr;
    }
    if (cp < 0x80) {
      r[o++] = (char)cp;
    } else if (cp < 0x800) {
      r[o++] = (char)(0xC0 | (cp >> 6));
      r[o++] = (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      r[o++] = (char)(0xE0 | (cp >> 12));
      r[o++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      r[o++] = (char)(0x80 | (cp & 0x3F));
    } else {
      r[o++] = (char)(0xF0 | (cp >> 18));
      r[o++] = (char)(0x80 | ((cp >> 12) & 0x3F));
      r[o++] = (char)(0x80 | ((cp >> 6) & 0x3F));
      r[o++] = (char)(0x80 | (cp & 0x3F));
    }
  }
  r[o] = 0;
  return r;
}

const char* system_error_text() {
  int code = errno;
  if (code == 0) return nullptr;
  thread_local char buffer[256];
  const char* t = strerror_r(code, buffer, sizeof(buffer));
  errno = code;
  return t;
}

// Queries -----------------------------------------------------------------------------

bool exists(const char* path) {
  struct stat st;
  if (path && path[0] && stat(path, &st) == 0) return true;
  if (path && !path[0]) errno = ENOENT;
  spdlog::trace("file exists failed: `{}` error: `{}`\n", path ? path : "(null)", error_text_or(""));
  return false;
}

bool is_directory(const char* path) {
  struct stat st;
  return path && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

double modified_time(const char* path) {
  struct stat st;
  if (!path || !path[0] || stat(path, &st) != 0) return 0.0;
  return (double)st.st_mtim.tv_sec + (double)st.st_mtim.tv_nsec / 1e9;
}

namespace {

// What a file that is not a regular one is, for the line that refuses it.
const char* file_kind_text(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of another kind";
}

// Opens a file for reading without waiting on it: a FIFO opens at once (and is then refused by
// its kind) instead of waiting for a writer, and a terminal never becomes the controlling one.
int open_for_reading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }

}  // namespace

i64 file_size(const char* path) {
  if (!path || !path[0]) return 0;
  int fd = open_for_reading(path);
  if (fd < 0) {
    spdlog::warn("vorn / io / file size `{}` failed: {}\n", path, error_text_or("unknown reason"));
    return 0;
  }
  struct stat st;
  i64 size = 0;
  if (fstat(fd, &st) != 0)
    spdlog::warn("vorn / io / file size `{}` failed: {}\n", path, error_text_or("unknown reason"));
  else if (!S_ISREG(st.st_mode))
    spdlog::warn("vorn / io / file size `{}` refused: it is {}, not a regular file\n", path, file_kind_text(st.st_mode));
  else
    size = (i64)st.st_size;
  close(fd);
  return size;
}

// Whole files -------------------------------------------------------------------------

namespace {

// The folder whose reads are counted, and the count.
std::atomic<bool> g_counting{false};
std::mutex g_count_lock;
std::string g_count_folder;
std::atomic<u64> g_counted{0};

}  // namespace

void count_reads_below(const char* folder) {
  std::lock_guard<std::mutex> lock(g_count_lock);
  g_count_folder = folder ? folder : "";
  g_counted.store(0, std::memory_order_relaxed);
  g_counting.store(folder != nullptr, std::memory_order_release);
}

u64 counted_reads() { return g_counted.load(std::memory_order_relaxed); }

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

bool FileReader::open(const char* path) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  size_ = 0;
  if (!path || !path[0]) {
    spdlog::warn("vorn / io / read `{}` failed: empty path\n", path ? path : "(null)");
    return false;
  }
  int fd = open_for_reading(path);
  if (fd < 0) {
    spdlog::warn("vorn / io / read `{}` failed: {}\n", path, error_text_or("unknown reason"));
    return false;
  }
  struct stat st;
  errno = 0;
  if (fstat(fd, &st) != 0) {
    spdlog::warn("vorn / io / read `{}` failed: {}\n", path, error_text_or("unknown reason"));
    close(fd);
    return false;
  }
  // A link to a device or a FIFO could give endless bytes or none: only regular files are read.
  if (!S_ISREG(st.st_mode)) {
    spdlog::warn("vorn / io / read `{}` refused: it is {}, not a regular file\n", path, file_kind_text(st.st_mode));
    close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // Reads wait for the bytes as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  size_ = (u64)st.st_size;
  counted_ = false;
  if (g_counting.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_count_lock);
    counted_ = !g_count_folder.empty() && path_below(g_count_folder.c_str(), path);
  }
  return true;
}

u64 FileReader::read(void* into, u64 count) {
  u64 got = 0;
  while (fd_ >= 0 && got < count) {
    ssize_t r = ::read(fd_, (u8*)into + got, count - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (u64)r;
  }
  if (counted_) g_counted.fetch_add(got, std::memory_order_relaxed);
  return got;
}

u64 FileReader::size_now() const {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? (u64)st.st_size : 0;
}

namespace {

// The got bytes of data (room for one more), terminated: a whole read, unless fewer than the
// file's size at the open came, which read_file's line names (and data is freed).
u8* whole_read(const char* path, u8* data, u64 got, u64 size, u64* out_size) {
  if (!data || got < size) {
    spdlog::warn("vorn / io / read `{}` failed: read {} of {} bytes ({})\n", path, got, size,
                 error_text_or("short read"));
    free(data);
    return nullptr;
  }
  data[got] = 0;
  if (out_size) *out_size = got;
  return data;
}

}  // namespace

u8* read_file_within(const char* path, u64 max, u64* out_size, bool* past) {
  if (out_size) *out_size = 0;
  if (past) *past = false;
  FileReader file;
  if (!file.open(path)) return nullptr;
  const u64 size = file.size();
  if (size > max) {
    if (past) *past = true;
    if (out_size) *out_size = size;
    return nullptr;
  }
  const u64 most = max < UINT64_MAX ? max + 1 : max;
  // Room for one byte more than the open found: a file that gave it has grown, and the room
  // grows with it, never past max + 1 bytes.
  u64 room = size + 1;
  u8* data = (u8*)malloc(room + 1);
  u64 got = 0;
  errno = 0;
  while (data) {
    got += file.read(data + got, room - got);
    if (got < room || got > max) break;
    room = std::min(room * 2, most);
    u8* more = (u8*)realloc(data, room + 1);
    if (!more) free(data);
    data = more;
  }
  if (data && got > max) {
    free(data);
    if (past) *past = true;
    if (out_size) *out_size = std::max(file.size_now(), got);
    return nullptr;
  }
  return whole_read(path, data, got, size, out_size);
}

u8* read_file(const char* path, u64* out_size) {
  if (out_size) *out_size = 0;
  FileReader file;
  if (!file.open(path)) return nullptr;
  const u64 size = file.size();
  u8* data = (u8*)malloc(size + 1);
  errno = 0;
  return whole_read(path, data, data ? file.read(data, size) : 0, size, out_size);
}

bool write_file(const char* path, const void* data, u64 size) { return write_whole(path, data, size, false); }

bool save_file(const char* path, const void* data, u64 size) { return write_whole(path, data, size, true); }

bool replace_file_by(const char* path, bool (*fill)(const char* temp, void* context), void* context,
                     const char* what) {
  if (!path || !path[0] || !fill) {
    spdlog::warn("vorn / io / {} `{}` failed: {}\n", what, path ? path : "(null)", "empty path");
    return false;
  }
  Freer target{write_target(path)};
  const char* t = (const char*)target.p;
  if (!t) {
    spdlog::warn("vorn / io / {} `{}` failed: {}\n", what, path, error_text_or("unknown reason"));
    return false;
  }
  struct stat st;
  bool present = stat(t, &st) == 0;
  if (present && !S_ISREG(st.st_mode)) {
    spdlog::warn("vorn / io / {} `{}` failed: {}\n", what, t,
                 S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
    return false;
  }
  if (present && faccessat(AT_FDCWD, t, W_OK, AT_EACCESS) != 0) {
    spdlog::warn("vorn / io / {} `{}` failed: {}\n", what, t, error_text_or("unknown reason"));
    return false;
  }
  Content content;
  content.fill = fill;
  content.context = context;
  return replace_file(t, content, present ? st.st_mode : 0, present, present ? &st : nullptr, true, false, false,
                      what);
}

bool create_empty_file(const char* path) { return write_file(path, "", 0); }

// Directories -------------------------------------------------------------------------

i8 make_directory(const char* path) {
  if (!path || !path[0]) {
    spdlog::error("vorn / io / directory / failed to create `{}`\n", path ? path : "(null)");
    spdlog::error("vorn / io / directory /   - reason: `{}`\n", "empty path");
    return -1;
  }
  struct stat st;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    errno = ENOTDIR;
    spdlog::error("vorn / io / directory / failed to create `{}`\n", path);
    spdlog::error("vorn / io / directory /   - reason: `{}`\n", "a file stands at the path");
    return -1;
  }
  Freer norm{vorn::strings::path_normalize(path)};
  char* n = (char*)norm.p;
  if (!n) return -1;
  u64 len = strlen(n);
  while (len > 1 && n[len - 1] == '/') n[--len] = 0;
  char* slash = strrchr(n, '/');
  if (slash && slash != n) {
    *slash = 0;
    i8 parent = make_directory(n);
    *slash = '/';
    if (parent != 0) return -1;
  }
  if (mkdir(n, 0777) != 0) {
    int code = errno;
    if (code == EEXIST && stat(n, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    if (code == EEXIST) code = ENOTDIR;
    errno = code;
    spdlog::error("vorn / io / directory / failed to create `{}`\n", n);
    spdlog::error("vorn / io / directory /   - reason: `{}`\n", error_text_or("unknown reason :("));
    return -1;
  }
  return 0;
}

bool make_parent_directory(const char* path) {
  Freer dir{vorn::strings::path_dir(path)};
  if (!dir.p) return true;
  return make_directory((const char*)dir.p) == 0;
}

bool list_directory(const char* path, bool recurse, vn::Array<DirEntry>& out, bool skip_dot_files) {
  return list_impl(path, recurse, out, skip_dot_files, true, nullptr);
}

bool real_path(const char* path, std::string& out) {
  char* real = path && path[0] ? realpath(path, nullptr) : nullptr;
  if (!real) return false;
  out = real;
  free(real);
  return true;
}

bool path_below(const char* folder, const char* path) {
  if (!folder || !path || !folder[0]) return false;
  Freer simple_folder{nullptr}, simple_path{nullptr};
  auto simplify = [](const char*& text, Freer& owner) {
    if (!strstr(text, "/.") && text[0] != '.') return true;
    owner.p = vorn::strings::path_simplify(text);
    text = (const char*)owner.p;
    return text != nullptr;
  };
  if (!simplify(folder, simple_folder) || !simplify(path, simple_path)) return false;
  u64 n = strlen(folder);
  while (n > 1 && folder[n - 1] == '/') --n;
  if (strncmp(folder, path, n) != 0) return false;
  return path[n] == 0 || path[n] == '/' || (n == 1 && folder[0] == '/');
}

void LinkBounds::add(const char* folder) {
  std::string r;
  if (real_path(folder, r)) real.push_back(std::move(r));
}

bool LinkBounds::holds(const char* path) const {
  for (const std::string& folder : real)
    if (path_below(folder.c_str(), path)) return true;
  return false;
}

bool link_leads_out(const char* path, const LinkBounds& bounds, LinkOut* out) {
  LinkOut link;
  link.path = path;
  link.resolved = real_path(path, link.target);
  if (link.resolved && bounds.holds(link.target.c_str())) return false;
  if (!link.resolved) {
    // Where it leads is its own text: a missing target, or a loop.
    char text[sizeof(DirEntry::path)];
    ssize_t n = readlink(path, text, sizeof(text) - 1);
    link.target.assign(text, n > 0 ? (size_t)n : 0);
  }
  if (out) *out = std::move(link);
  return true;
}

bool link_out_on_path(const char* path, const LinkBounds& bounds, LinkOut* out) {
  if (!path || !path[0] || bounds.real.empty()) return false;
  std::string full = path;
  if (full[0] != '/') {
    Freer here{cwd()};
    if (!here.p) return false;
    full = std::string((const char*)here.p) + "/" + full;
  }
  // Each prefix ending at a component, from the top: once one's real path lies in the bounds,
  // every link met after it (the last component too) must lead inside them.
  bool entered = false;
  for (size_t at = 1; at <= full.size(); ++at) {
    if (at < full.size() && full[at] != '/') continue;
    if (full[at - 1] == '/') continue;
    const std::string prefix = full.substr(0, at);
    struct stat st;
    if (lstat(prefix.c_str(), &st) != 0) return false;  // nothing further exists, no link further
    if (entered && S_ISLNK(st.st_mode)) {
      if (link_leads_out(prefix.c_str(), bounds, out)) return true;
      continue;
    }
    if (!entered) {
      std::string real;
      entered = real_path(prefix.c_str(), real) && bounds.holds(real.c_str());
    }
  }
  return false;
}

bool list_directory_within(const char* path, bool recurse, vn::Array<DirEntry>& out, bool skip_dot_files,
                           const LinkBounds& bounds, std::vector<LinkOut>* outside, std::vector<Unlisted>* unlisted) {
  return list_impl(path, recurse, out, skip_dot_files, true, nullptr, &bounds, outside, unlisted);
}

bool fits_listing(const char* path, std::string* why) {
  std::string full = path ? path : "";
  if (full.empty() || full[0] != '/') {
    Freer here{cwd()};
    full = std::string(here.p ? (const char*)here.p : "") + "/" + full;
  }
  u64 length = 0, name = 0, longest = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    if (full[i] == '/') {
      if (i > 0 && full[i - 1] == '/') continue;
      name = 0;
    } else {
      longest = std::max(longest, ++name);
    }
    ++length;
  }
  if (length > 1 && full.back() == '/') --length;
  if (length <= kPathMax && longest <= kNameMax) return true;
  if (why) *why = over_limit(length, longest);
  return false;
}

bool list_paths_within(const char* path, PathListing& out, bool skip_dot_files, const LinkBounds& bounds,
                       std::vector<LinkOut>* outside, std::vector<Unlisted>* unlisted) {
  return list_paths_impl(path, out, skip_dot_files, bounds, outside, unlisted);
}

int remove_file(const char* path) {
  if (!path || !path[0]) return -1;
  if (unlink(path) == 0) return 0;
  spdlog::warn("vorn / io / remove `{}` failed: {}\n", path, error_text_or("unknown reason"));
  return -1;
}

bool remove_directory(const char* path) {
  if (!path || !path[0]) return false;
  if (rmdir(path) == 0) return true;
  spdlog::warn("vorn / io / remove directory `{}` failed: {}\n", path, error_text_or("unknown reason"));
  return false;
}

bool delete_path(const char* path) {
  // Without trailing separators, so that lstat sees a link and not its target.
  Freer norm{vorn::strings::path_normalize(path)};
  char* n = (char*)norm.p;
  u64 nl = n ? strlen(n) : 0;
  while (nl > 1 && n[nl - 1] == '/') n[--nl] = 0;
  if (n) path = n;
  struct stat st;
  if (!path || !path[0] || lstat(path, &st) != 0) {
    if (path && !path[0]) errno = ENOENT;
    spdlog::debug("vorn / io / delete `{}` failed: {}\n", path ? path : "(null)", error_text_or("unknown reason"));
    return false;
  }
  // A link is removed itself, whatever it points to.
  if (!S_ISDIR(st.st_mode)) return remove_file(path) == 0;

  vn::Array<DirEntry> entries(alloc());
  vn::Array<u8> links(alloc());
  if (!list_impl(path, true, entries, false, false, &links)) return false;
  bool ok = true;
  for (u64 i = entries.count; i-- > 0 && ok;) {
    const DirEntry& e = entries.items[i];
    if (links.items[i] || e.is_regular)
      ok = remove_file(e.path) == 0;
    else if (e.is_directory)
      ok = remove_directory(e.path);
  }
  return ok && remove_directory(path);
}

bool copy_file(const char* source, const char* destination, bool overwrite) {
  if (!source || !source[0] || !destination || !destination[0]) {
    spdlog::warn("vorn / io / copy `{}` to `{}` failed: empty path\n", source ? source : "(null)",
                 destination ? destination : "(null)");
    return false;
  }
  if (!make_parent_directory(destination)) return false;
  int fd = open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    spdlog::warn("vorn / io / copy `{}` failed: {}\n", source, error_text_or("unknown reason"));
    return false;
  }
  struct stat st;
  errno = 0;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (errno == 0) errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    spdlog::warn("vorn / io / copy `{}` failed: {}\n", source, error_text_or("not a file"));
    close(fd);
    return false;
  }
  struct stat ds;
  if (!overwrite && lstat(destination, &ds) == 0) {
    spdlog::debug("vorn / io / copy `{}` to `{}`: the destination exists\n", source, destination);
    close(fd);
    return false;
  }
  Freer target{overwrite ? write_target(destination) : vorn::strings::dup(destination)};
  Content content;
  content.source_fd = fd;
  bool ok = target.p && replace_file((const char*)target.p, content, st.st_mode, true, nullptr, overwrite, false, false, "copy");
  close(fd);
  return ok;
}

bool copy_path(const char* source, const char* destination, bool overwrite) {
  struct stat st;
  if (!source || !source[0] || !destination || !destination[0] || stat(source, &st) != 0) {
    if (source && !source[0]) errno = ENOENT;
    spdlog::warn("vorn / io / copy `{}` failed: {}\n", source ? source : "(null)", error_text_or("unknown reason"));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return copy_file(source, destination, overwrite);
  if (!make_parent_directory(destination)) return false;

  vn::Array<DirEntry> entries(alloc());
  vn::Array<u8> links(alloc());
  if (!list_impl(source, true, entries, true, false, &links)) return false;
  Freer src{vorn::strings::path_normalize(source)};
  Freer dst{vorn::strings::path_normalize(destination)};
  if (!src.p || !dst.p) return false;
  u64 sl = strlen((const char*)src.p);
  while (sl > 1 && ((const char*)src.p)[sl - 1] == '/') --sl;
  u64 dl = strlen((const char*)dst.p);
  while (dl > 1 && ((const char*)dst.p)[dl - 1] == '/') --dl;

  bool ok = true;
  char target[sizeof(DirEntry::path) * 2];
  for (u64 i = 0; i < entries.count; ++i) {
    const DirEntry& e = entries.items[i];
    const char* rel = e.path + (sl == 1 ? 1 : sl + 1);
    int w = snprintf(target, sizeof(target), "%.*s/%s", (int)dl, (const char*)dst.p, rel);
    if (w < 0 || (u64)w >= sizeof(target)) {
      ok = false;
      continue;
    }
    if (links.items[i]) {
      if (ok) ok = copy_link(e.path, target, overwrite);
    } else if (e.is_directory) {
      if (make_directory(target) != 0) ok = false;
    } else if (e.is_regular) {
      if (ok) ok = copy_file(e.path, target, overwrite);
    }
  }
  return ok;
}

bool rename_path(const char* source, const char* destination) {
  if (!source || !destination) return false;
  if (rename(source, destination) == 0) return true;
  spdlog::error("vorn / io / rename `{}` to `{}` failed, {}\n", source, destination, error_text_or("unknown reason"));
  return false;
}

char* cwd() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof(buffer))) return nullptr;
  return vorn::strings::dup(buffer);
}

int set_cwd(const char* path) {
  if (!path || !path[0]) return -1;
  if (chdir(path) == 0) return 0;
  spdlog::warn("vorn / io / set cwd `{}` failed: {}\n", path, error_text_or("unknown reason"));
  return -1;
}

}  // namespace vorn::io
