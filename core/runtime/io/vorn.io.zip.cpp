// Zip archives of folders, through minizip.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <spdlog/spdlog.h>

#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/strings/vorn.strings.h"

namespace vorn::io {

namespace {

// Bytes moved per read while zipping or extracting one entry.
constexpr size_t kCopyChunk = 1 << 16;

struct Freer {
  void* p;
  ~Freer() { free(p); }
};

const char* zip_error_text(int code) {
  switch (code) {
    case ZIP_OK: return "no error";
    case ZIP_ERRNO: return errno ? strerror(errno) : "file error";
    case ZIP_PARAMERROR: return "invalid parameter";
    case ZIP_BADZIPFILE: return "not a valid zip file";
    case ZIP_INTERNALERROR: return "internal error";
    default: return "unknown error";
  }
}

// Unix "version made by" and the UTF-8 name flag.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
constexpr uLong kUtf8Names = 1u << 11;

int add_file(zipFile zf, const char* path, const char* name, const struct stat& st) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return ZIP_ERRNO;
  zip_fileinfo info = {};
  time_t mtime = st.st_mtime;
  struct tm t;
  if (localtime_r(&mtime, &t)) {
    info.tmz_date.tm_sec = (uInt)t.tm_sec;
    info.tmz_date.tm_min = (uInt)t.tm_min;
    info.tmz_date.tm_hour = (uInt)t.tm_hour;
    info.tmz_date.tm_mday = (uInt)t.tm_mday;
    info.tmz_date.tm_mon = (uInt)t.tm_mon;
    info.tmz_date.tm_year = (uInt)(t.tm_year + 1900);
  }
  info.external_fa = (uLong)(S_IFREG | (st.st_mode & 0777)) << 16;
  int zip64 = (u64)st.st_size >= 0xFFFFFFFFull ? 1 : 0;
  int code = zipOpenNewFileInZip4_64(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0, -MAX_WBITS,
                                     DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, kUtf8Names, zip64);
  if (code == ZIP_OK) {
    std::vector<u8> buffer(kCopyChunk);
    for (;;) {
      ssize_t r = read(fd, buffer.data(), buffer.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        code = ZIP_ERRNO;
        break;
      }
      if (r == 0) break;
      code = zipWriteInFileInZip(zf, buffer.data(), (unsigned)r);
      if (code != ZIP_OK) break;
    }
    int closed = zipCloseFileInZip(zf);
    if (code == ZIP_OK) code = closed;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return code;
}

// A stored name that stays below the extraction folder: not empty, not absolute, no drive
// letter, no ".." segment (with either slash as separator), no embedded zero.
bool safe_entry_name(const char* name, u64 length) {
  if (length == 0 || strlen(name) != length) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (length >= 2 && name[1] == ':') return false;
  const char* segment = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      if (p - segment == 2 && segment[0] == '.' && segment[1] == '.') return false;
      if (*p == 0) break;
      segment = p + 1;
    }
  }
  return true;
}

bool extract_entry(unzFile uf, const char* target, uLong mode_bits) {
  if (unzOpenCurrentFile(uf) != UNZ_OK) return false;
  // Never write through a link that stands at the target.
  int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool ok = fd >= 0;
  std::vector<u8> buffer(kCopyChunk);
  while (ok) {
    int r = unzReadCurrentFile(uf, buffer.data(), (unsigned)buffer.size());
    if (r < 0) ok = false;
    if (r <= 0) break;
    for (int done = 0; ok && done < r;) {
      ssize_t w = write(fd, buffer.data() + done, (size_t)(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += (int)w;
    }
  }
  // Closing checks the CRC of everything read.
  if (unzCloseCurrentFile(uf) != UNZ_OK) ok = false;
  if (ok && mode_bits) ok = fchmod(fd, (mode_t)(mode_bits & 0777)) == 0;
  if (fd >= 0 && close(fd) != 0) ok = false;
  return ok;
}

// An archive of no entries is only its end record, at offset 0, which the reader takes
// for "no end record found".
bool is_empty_archive(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  u8 end[22];
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && read(fd, end, sizeof(end)) == (ssize_t)sizeof(end);
  close(fd);
  if (!ok || memcmp(end, "PK\x05\x06", 4) != 0) return false;
  u16 entries = (u16)(end[10] | end[11] << 8);
  u16 comment = (u16)(end[20] | end[21] << 8);
  return entries == 0 && (u64)st.st_size == sizeof(end) + comment;
}

}  // namespace

namespace {

struct ZipJob {
  const char* source;
  const char* destination;
  const vn::Array<const char*>* ignore;
  const char* prefix;
  struct stat old;  // the archive being replaced, when there is one
  bool have_old;
};

// Writes the archive into `temp`, the new file that will replace the destination. The archive
// (old and new) is left out when it lies inside the source.
bool write_archive(const char* temp, void* context) {
  const ZipJob& job = *(const ZipJob*)context;
  const char* destination = job.destination;
  struct stat archive;
  if (stat(temp, &archive) != 0) {
    spdlog::error("vorn / io / zip / could not create `{}`\n", destination);
    return false;
  }
  errno = 0;
  zipFile zf = zipOpen64(temp, APPEND_STATUS_CREATE);
  if (!zf) {
    spdlog::error("vorn / io / zip / could not open `{}` for writing: {}\n", destination, zip_error_text(ZIP_ERRNO));
    return false;
  }
  Freer root{vorn::strings::path_normalize(job.source)};
  char* r = (char*)root.p;
  u64 root_length = r ? strlen(r) : 0;
  if (root_length > 1 && r[root_length - 1] == '/') r[--root_length] = 0;
  if (root_length == 1 && r[0] == '/') root_length = 0;

  vn::Array<DirEntry> entries(alloc());
  bool listed = r && list_directory(r, true, entries, false);
  int code = listed ? ZIP_OK : ZIP_ERRNO;
  const char* failed = r ? r : job.source;
  vn::Array<char> name(alloc());
  for (u64 i = 0; listed && i < entries.count; ++i) {
    const DirEntry& e = entries.items[i];
    struct stat st;
    if (!e.is_regular || e.is_directory || lstat(e.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev == archive.st_dev && st.st_ino == archive.st_ino) continue;
    if (job.have_old && st.st_dev == job.old.st_dev && st.st_ino == job.old.st_ino) continue;
    const char* relative = e.path + root_length + 1;
    bool skip = false;
    for (u64 p = 0; job.ignore && !skip && p < job.ignore->count; ++p)
      skip = job.ignore->items[p] && vorn::strings::wildcard_match(job.ignore->items[p], relative);
    if (skip) continue;
    vn::array::clear(name);
    if (job.prefix && job.prefix[0]) {
      vn::array::append(name, job.prefix, strlen(job.prefix));
      vn::array::push(name, '/');
    }
    vn::array::append(name, relative, strlen(relative) + 1);
    errno = 0;
    code = add_file(zf, e.path, name.items, st);
    if (code != ZIP_OK) {
      failed = e.path;
      break;
    }
  }
  if (code != ZIP_OK) {
    spdlog::error("vorn / io / zip / could not add `{}` to `{}`: {}\n", failed, destination, zip_error_text(code));
    zipClose(zf, nullptr);
    return false;
  }
  errno = 0;
  code = zipClose(zf, nullptr);
  if (code != ZIP_OK) {
    spdlog::error("vorn / io / zip / could not finish `{}`: {}\n", destination, zip_error_text(code));
    return false;
  }
  return true;
}

}  // namespace

// The archive is written to a temporary file beside the destination and renamed onto it, so a
// failure keeps the archive that was there.
bool zip_path(const char* source, const char* destination, const vn::Array<const char*>* ignore, const char* prefix) {
  if (!source || !destination || !exists(source)) {
    spdlog::error("vorn / io / zip / `{}` does not exist\n", source ? source : "(null)");
    return false;
  }
  if (!destination[0] || !make_parent_directory(destination)) {
    spdlog::error("vorn / io / zip / could not create `{}`\n", destination);
    return false;
  }
  ZipJob job{source, destination, ignore, prefix, {}, false};
  job.have_old = stat(destination, &job.old) == 0;
  return replace_file_by(destination, write_archive, &job, "zip");
}

bool zip_extract(const char* zip_file, const char* destination) {
  if (!zip_file || !destination) return false;
  make_directory(destination);
  unzFile uf = unzOpen64(zip_file);
  if (!uf) return is_empty_archive(zip_file);
  Freer root{vorn::strings::path_normalize(destination)};
  char* r = (char*)root.p;
  bool ok = r != nullptr;
  u64 root_length = ok ? strlen(r) : 0;
  if (root_length > 1 && r[root_length - 1] == '/') r[--root_length] = 0;
  vn::Array<char> name(alloc());
  vn::Array<char> target(alloc());
  vn::array::resize(name, 65536);
  ok = ok && name.count == 65536;
  bool skipped = false;
  // A folder link already in the destination is never written through when it leads out of it.
  LinkBounds inside;
  inside.add(destination);
  int step = ok ? unzGoToFirstFile(uf) : UNZ_END_OF_LIST_OF_FILE;
  if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) ok = false;
  while (ok && step == UNZ_OK) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf, &info, name.items, name.count, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ok = false;
      break;
    }
    u64 length = info.size_filename;
    if (!safe_entry_name(name.items, length)) {
      ok = false;
      break;
    }
    // Backslashes written by some tools are separators.
    for (u64 c = 0; c < length; ++c)
      if (name.items[c] == '\\') name.items[c] = '/';
    bool is_directory = name.items[length - 1] == '/';
    uLong mode = info.external_fa >> 16;
    // A link entry is never made (it could lead outside the destination): it is skipped and
    // the extraction answers false once every other entry is out.
    bool is_link = (mode & S_IFMT) == S_IFLNK;
    if (is_link) {
      skipped = true;
      spdlog::warn("vorn / io / zip / `{}`: skipped the link entry `{}`, links are not extracted\n", zip_file,
                   std::string_view(name.items, length));
    } else {
      vn::array::clear(target);
      vn::array::append(target, r, root_length);
      vn::array::push(target, '/');
      vn::array::append(target, name.items, length + 1);
      LinkOut out;
      if (link_out_on_path(target.items, inside, &out)) {
        skipped = true;
        spdlog::warn("vorn / io / zip / `{}`: skipped the entry `{}`, its path goes through `{}`, a link that leads "
                     "out of the destination\n",
                     zip_file, std::string_view(name.items, length), out.path);
      } else if (is_directory) {
        ok = make_directory(target.items) == 0;
      } else {
        ok = make_parent_directory(target.items) && extract_entry(uf, target.items, mode & 0777);
      }
    }
    if (ok) {
      step = unzGoToNextFile(uf);
      if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) ok = false;
    }
  }
  unzClose(uf);
  return ok && !skipped;
}

}  // namespace vorn::io
