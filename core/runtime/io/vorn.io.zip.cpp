// Zip archives of folders, through minizip; extraction reads and inflates each entry's data
// itself (zip64 sizes from their field, the entry whole or no file).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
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

// Where an entry's data lies and how it is stored. The 32-bit fields of its central record may
// say "see the zip64 field" (0xFFFFFFFF), and minizip on 64-bit Linux does not read that
// field (it compares with (unsigned long)-1, which is 64 bits wide there): it takes such an
// entry for 4 GiB - 1 bytes, and reads past the data of a smaller one until a short read stops
// it. The sizes and the local header's offset are read from the field here instead.
struct EntryData {
  u64 uncompressed = 0, compressed = 0;
  bool zip64 = false;       // a size or the offset is in the zip64 field
  bool has_offset = false;  // the local header's offset came from the zip64 field
  u64 offset = 0;
};

u64 read_le(const u8* p, int bytes) {
  u64 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The entry's sizes (and local header offset, when its zip64 field holds one) from its
// central record; false when a field says "see zip64" and the zip64 field does not hold it.
bool entry_data(const unz_file_info64& info, const u8* extra, u64 extra_size, EntryData* out) {
  constexpr u64 kSee64 = 0xFFFFFFFFull;
  out->uncompressed = info.uncompressed_size;
  out->compressed = info.compressed_size;
  bool need_u = info.uncompressed_size == kSee64, need_c = info.compressed_size == kSee64;
  for (u64 at = 0; at + 4 <= extra_size;) {
    const u64 id = read_le(extra + at, 2), size = read_le(extra + at + 2, 2);
    if (at + 4 + size > extra_size) break;
    const u8* field = extra + at + 4;
    at += 4 + size;
    if (id != 1) continue;
    u64 used = 0;
    auto next = [&](u64* v) {
      if (used + 8 > size) return false;
      *v = read_le(field + used, 8);
      used += 8;
      return true;
    };
    if (need_u) need_u = !next(&out->uncompressed);
    if (need_c) need_c = !next(&out->compressed);
    out->has_offset = next(&out->offset);
    break;
  }
  out->zip64 = info.uncompressed_size == kSee64 || info.compressed_size == kSee64 || out->has_offset;
  return !need_u && !need_c;
}

// Whether an entry of `size` bytes can be written whole below `folder`: within the process's
// file-size limit and the space the file system has left. Nothing is written otherwise.
bool entry_fits(const char* folder, u64 size) {
  if (size > (u64)INT64_MAX) return false;
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > (u64)limit.rlim_cur) return false;
  struct statvfs fs;
  if (statvfs(folder, &fs) == 0 && fs.f_blocks > 0 && size > (u64)fs.f_bavail * fs.f_frsize) return false;
  return true;
}

bool all_zero(const u8* p, size_t n) { return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0); }

// Reads the entry's stored bytes from `archive` at `at` and writes what they inflate to into
// fd: exactly `uncompressed` bytes, a stream that ends there and a matching CRC. Chunks of
// zeros are left as holes.
bool copy_entry(int archive, u64 at, const unz_file_info64& info, const EntryData& data, int fd) {
  const bool deflated = info.compression_method == Z_DEFLATED;
  z_stream z = {};
  if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  std::vector<u8> in(kCopyChunk), out(kCopyChunk);
  u64 read_at = at, left = data.compressed, written = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool ok = true, ended = false;
  auto put = [&](const u8* p, size_t n) {
    if (n > data.uncompressed - written) return false;
    crc = crc32(crc, p, (uInt)n);
    for (size_t done = all_zero(p, n) ? n : 0; done < n;) {
      ssize_t w = pwrite(fd, p + done, n - done, (off_t)(written + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += (size_t)w;
    }
    written += n;
    return true;
  };
  while (ok && !ended) {
    size_t got = 0;
    if (left > 0) {
      const size_t want = (size_t)std::min<u64>(left, in.size());
      ssize_t r = pread(archive, in.data(), want, (off_t)read_at);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ok = false;
        break;
      }
      got = (size_t)r;
      read_at += got;
      left -= got;
    }
    if (!deflated) {
      ok = put(in.data(), got);
      ended = left == 0;
      continue;
    }
    z.next_in = in.data();
    z.avail_in = (uInt)got;
    do {
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      const int code = inflate(&z, Z_NO_FLUSH);
      ended = code == Z_STREAM_END;
      // Z_BUF_ERROR: nothing more without input.
      if (code != Z_OK && code != Z_BUF_ERROR && !ended) ok = false;
      if (ok) ok = put(out.data(), out.size() - z.avail_out);
    } while (ok && !ended && z.avail_out == 0);
    // Every stored byte read and the stream not ended: the entry is cut short.
    if (ok && !ended && left == 0) ok = false;
  }
  if (deflated) inflateEnd(&z);
  // A file that ends in a hole gets its length here.
  return ok && written == data.uncompressed && crc == info.crc && ftruncate(fd, (off_t)written) == 0;
}

// Extracts the current entry into target: all of it, or nothing (a failed write removes the
// file; an entry that cannot fit is refused before the file is touched).
bool extract_entry(unzFile uf, int archive, const char* target, const unz_file_info64& info, const u8* extra,
                   uLong mode_bits) {
  EntryData data;
  if (!entry_data(info, extra, info.size_file_extra, &data)) return false;
  // Encrypted entries and methods other than stored and deflate are not read.
  if ((info.flag & 1) || (info.compression_method != 0 && info.compression_method != Z_DEFLATED)) return false;
  if (info.compression_method == 0 && data.compressed != data.uncompressed) return false;
  // minizip finds the data (after any bytes before the archive) unless it took a "see zip64"
  // mark for the offset, or compared a local header's real sizes with that mark. Such an
  // entry's local header is read here, at its offset from the archive's start.
  u64 at = 0;
  if (!data.has_offset && unzOpenCurrentFile(uf) == UNZ_OK) {
    at = unzGetCurrentFileZStreamPos64(uf);
    unzCloseCurrentFile(uf);
  } else {
    if (!data.zip64) return false;
    u64 offset = data.offset;
    u8 central[46], local[30];
    if (!data.has_offset) {
      if (pread(archive, central, sizeof(central), (off_t)unzGetOffset64(uf)) != (ssize_t)sizeof(central) ||
          read_le(central, 4) != 0x02014b50u)
        return false;
      offset = read_le(central + 42, 4);
    }
    if (pread(archive, local, sizeof(local), (off_t)offset) != (ssize_t)sizeof(local) ||
        read_le(local, 4) != 0x04034b50u)
      return false;
    at = offset + sizeof(local) + read_le(local + 26, 2) + read_le(local + 28, 2);
  }
  struct stat st;
  if (fstat(archive, &st) != 0 || at > (u64)st.st_size || data.compressed > (u64)st.st_size - at) return false;
  std::string folder(target);
  folder.resize(folder.rfind('/'));
  if (!entry_fits(folder.c_str(), data.uncompressed)) return false;
  // Never write through a link that stands at the target.
  int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = copy_entry(archive, at, info, data, fd);
  if (ok && mode_bits) ok = fchmod(fd, (mode_t)(mode_bits & 0777)) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(target);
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
  vn::Array<u8> extra(alloc());
  vn::array::resize(name, 65536);
  vn::array::resize(extra, 65536);
  ok = ok && name.count == 65536 && extra.count == 65536;
  // The entries' data is read through a descriptor of the archive's own (EntryData).
  int archive = ok ? open(zip_file, O_RDONLY | O_CLOEXEC) : -1;
  ok = ok && archive >= 0;
  bool skipped = false;
  // A folder link already in the destination is never written through when it leads out of it.
  LinkBounds inside;
  inside.add(destination);
  int step = ok ? unzGoToFirstFile(uf) : UNZ_END_OF_LIST_OF_FILE;
  if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) ok = false;
  while (ok && step == UNZ_OK) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf, &info, name.items, name.count, extra.items, extra.count, nullptr, 0) != UNZ_OK) {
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
        ok = make_parent_directory(target.items) && extract_entry(uf, archive, target.items, info, extra.items, mode & 0777);
      }
    }
    if (ok) {
      step = unzGoToNextFile(uf);
      if (step != UNZ_OK && step != UNZ_END_OF_LIST_OF_FILE) ok = false;
    }
  }
  unzClose(uf);
  if (archive >= 0) close(archive);
  return ok && !skipped;
}

}  // namespace vorn::io
