// zstd and zlib buffers, zip archives of folders, zip64 entries of 2 GiB and more (made in a
// moment from pieces of deflate stream), and entries that extract whole or leave no file.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <minizip/zip.h>
#include <zlib.h>
#include <zstd.h>

#include "core/runtime/io/vorn.io.compress.h"
#include "core/runtime/io/vorn.io.h"
#include "core/runtime/io/vorn.io.tests.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("io.compress");

namespace {

using namespace vorn::io::testing;
using vorn::test::LogCapture;

std::string sample(u64 n, u32 seed) {
  // Repetitive text with some noise: compresses, but not to nothing.
  std::string s;
  s.reserve(n);
  u32 x = seed;
  while (s.size() < n) {
    x = x * 1664525u + 1013904223u;
    if (x >> 28 == 0) s.push_back((char)(x >> 8));
    else s += "the quick brown fox ";
  }
  s.resize(n);
  return s;
}

std::string str(const vn::Array<u8>& a, u64 from = 0) { return std::string((const char*)a.items + from, a.count - from); }

void register_compress() {
  vorn::test::register_test("io.compress", "zstd round trips append after what the array holds", [] {
    const std::string inputs[] = {"", "x", "hello, hello, hello", sample(1 << 20, 7), sample(300000, 9)};
    for (const std::string& in : inputs) {
      vn::Array<u8> packed(vorn::io::alloc());
      vn::array::append(packed, (const u8*)"AB", 2);
      bool ok = vorn::io::zstd_compress(in.data(), in.size(), packed, 3) == 0;
      vn::Array<u8> out(vorn::io::alloc());
      vn::array::append(out, (const u8*)"keep", 4);
      ok = ok && vorn::io::zstd_decompress(packed.items + 2, packed.count - 2, out) == 0;
      EXPECT("zstd round trip", ok && str(out, 4) == in && str(out).substr(0, 4) == "keep" &&
                                    str(packed).substr(0, 2) == "AB");
    }
  });

  vorn::test::register_test("io.compress", "zstd refusals leave the array as it was", [] {
    // A frame without a content size (the size flag off).
    std::string text = sample(5000, 3);
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    std::string streaming(ZSTD_compressBound(text.size()), 0);
    size_t n = ZSTD_compress2(cctx, streaming.data(), streaming.size(), text.data(), text.size());
    ZSTD_freeCCtx(cctx);
    streaming.resize(ZSTD_isError(n) ? 0 : n);
    // 20 bytes: magic, single-segment descriptor with an 8-byte size of 2^40, one raw block of 4.
    const u8 huge[20] = {0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0, 0, 0, 0, 0, 1, 0, 0, 0x21, 0, 0, 'a', 'b', 'c', 'd'};
    // The same with 2^30: under the 4 GiB cap, but no 20 bytes can make that much.
    const u8 gib[20] = {0x28, 0xB5, 0x2F, 0xFD, 0xE0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0x21, 0, 0, 'a', 'b', 'c', 'd'};
    // Two frames: the second does not fit the space the first declares.
    vn::Array<u8> two(vorn::io::alloc());
    vorn::io::zstd_compress("one", 3, two, 1);
    vorn::io::zstd_compress("two", 3, two, 1);
    vn::Array<u8> small(vorn::io::alloc());
    vorn::io::zstd_compress(text.data(), text.size(), small, 1);
    struct Case {
      const char* what;
      std::string data;
      u64 limit;
      const char* message;
    } cases[] = {
        {"empty input", "", vorn::io::kDecompressLimit, "the data is not a zstd frame"},
        {"text", "this is not compressed at all", vorn::io::kDecompressLimit, "the data is not a zstd frame"},
        {"streaming frame", streaming, vorn::io::kDecompressLimit, "the frame has no content size"},
        {"20 bytes declaring a terabyte", std::string((const char*)huge, 20), vorn::io::kDecompressLimit,
         "the frame declares 1099511627776 bytes"},
        {"20 bytes declaring a gibibyte, under the cap", std::string((const char*)gib, 20), vorn::io::kDecompressLimit,
         "the frame declares 1073741824 bytes"},
        {"over the caller's cap", str(small), 4096, "the frame declares 5000 bytes"},
        {"a second frame that does not fit", str(two), vorn::io::kDecompressLimit, "decompress failed"},
    };
    for (const Case& c : cases) {
      LogCapture log(spdlog::level::trace);
      vn::Array<u8> out(vorn::io::alloc());
      vn::array::append(out, (const u8*)"keep", 4);
      u64 capacity = out.capacity;
      int r = vorn::io::zstd_decompress(c.data.data(), c.data.size(), out, c.limit);
      EXPECT(c.what, r == -1 && str(out) == "keep" && log.has(c.message));
      if (c.data.size() == 20) EXPECT("nothing allocated for the declared size", out.capacity == capacity);
    }
    EXPECT("the streaming fixture is a zstd frame", !streaming.empty());
  });

  vorn::test::register_test("io.compress", "zstd frame of size zero", [] {
    vn::Array<u8> packed(vorn::io::alloc());
    EXPECT("compress nothing", vorn::io::zstd_compress(nullptr, 0, packed, 1) == 0 && packed.count > 0);
    vn::Array<u8> out(vorn::io::alloc());
    EXPECT("decompresses to nothing",
               vorn::io::zstd_decompress(packed.items, packed.count, out) == 0 && out.count == 0);
  });

  vorn::test::register_test("io.compress", "zlib round trips and failures", [] {
    for (const std::string& in : {std::string(), std::string("a"), sample(200000, 5)}) {
      vn::Array<u8> packed(vorn::io::alloc());
      vn::array::append(packed, (const u8*)"AB", 2);
      int c = vorn::io::zlib_compress(in.data(), in.size(), packed);
      vn::Array<u8> out(vorn::io::alloc());
      int d = vorn::io::zlib_decompress(packed.items + 2, packed.count - 2, out);
      EXPECT("zlib round trip", c == 0 && d == 1 && str(out) == in && packed.items[2] == 0x78);
    }
    vn::Array<u8> out(vorn::io::alloc());
    int r = vorn::io::zlib_decompress("not zlib at all", 15, out);
    EXPECT("data that is not zlib", r < 0 && out.count == 0);

    std::string text = sample(100000, 11);
    vn::Array<u8> packed(vorn::io::alloc());
    vorn::io::zlib_compress(text.data(), text.size(), packed);
    vn::Array<u8> part(vorn::io::alloc());
    r = vorn::io::zlib_decompress(packed.items, packed.count / 2, part);
    EXPECT("a truncated stream fails and keeps what it inflated",
               r < 0 && part.count > 0 && part.count < text.size() && str(part) == text.substr(0, part.count));
  });

  vorn::test::register_test("io.compress", "zlib output cap", [] {
    std::string zeros(1 << 20, 0);
    vn::Array<u8> packed(vorn::io::alloc());
    vorn::io::zlib_compress(zeros.data(), zeros.size(), packed);
    LogCapture log(spdlog::level::trace);
    vn::Array<u8> out(vorn::io::alloc());
    int r = vorn::io::zlib_decompress(packed.items, packed.count, out, 65536);
    EXPECT("a stream that inflates past the cap stops there",
               r == vorn::io::kZlibOutputOverLimit && out.count <= 65536 && log.has("past the limit of 65536 bytes"));
    vn::Array<u8> whole(vorn::io::alloc());
    EXPECT("the cap is not hit at exactly the size",
               vorn::io::zlib_decompress(packed.items, packed.count, whole, zeros.size()) == 1 &&
                   whole.count == zeros.size());
  });
}

// --- zip -----------------------------------------------------------------------------

struct Node {
  std::string contents;
  unsigned mode;
};

// Regular files below root by relative path, with contents and permission bits.
std::map<std::string, Node> tree(const std::string& root) {
  std::map<std::string, Node> r;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    struct stat st;
    stat(it->path().c_str(), &st);
    r[std::filesystem::relative(it->path(), root).string()] = Node{get(it->path().string()), st.st_mode & 07777u};
  }
  return r;
}

struct RawEntry {
  const char* name;
  std::string contents;
  uLong external;
  int method = Z_DEFLATED;  // or 0, stored
};

// An archive written with the zip library directly, so that names and attributes can be
// anything.
bool raw_zip(const std::string& path, const std::vector<RawEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  bool ok = true;
  for (const RawEntry& e : entries) {
    zip_fileinfo info = {};
    info.external_fa = e.external;
    ok = ok &&
         zipOpenNewFileInZip4_64(zf, e.name, &info, nullptr, 0, nullptr, 0, nullptr, e.method, e.method ? 6 : 0, 0, -MAX_WBITS,
                                 DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3u << 8) | 20u, 0, 0) == ZIP_OK &&
         zipWriteInFileInZip(zf, e.contents.data(), (unsigned)e.contents.size()) == ZIP_OK &&
         zipCloseFileInZip(zf) == ZIP_OK;
  }
  return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// An entry of `size` bytes (24 or more): zeros but for an 8-byte mark at its start, middle and
// end. Its deflate stream is made of independent pieces (each a fresh stream ended by a full
// flush, the last by the stream's end), every whole MiB of zeros the same piece, so an entry
// of 4 GiB takes 19 MB and a moment to write.
struct MarkedZeros {
  const char* name;
  u64 size;
  u64 mark_at(int k) const { return k == 0 ? 0 : k == 1 ? size / 2 : size - 8; }
  static std::string mark(int k) { return std::string("vorn-mk") + (char)('0' + k); }
};

std::string deflate_piece(const std::string& bytes, int flush) {
  z_stream z = {};
  deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = (Bytef*)bytes.data();
  z.avail_in = (uInt)bytes.size();
  z.next_out = (Bytef*)out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, flush);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Writes the entries with the zip library, zip64 on, their data given raw (the pieces above).
bool zeros_zip(const std::string& path, const std::vector<MarkedZeros>& entries) {
  const u64 mib = 1 << 20;
  const std::string zero_mib = deflate_piece(std::string(mib, '\0'), Z_FULL_FLUSH);
  const uLong zero_mib_crc = crc32(0, (const Bytef*)std::string(mib, '\0').data(), (uInt)mib);
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  bool ok = zf != nullptr;
  for (const MarkedZeros& e : entries) {
    zip_fileinfo info = {};
    info.external_fa = (uLong)(S_IFREG | 0644) << 16;
    ok = ok && zipOpenNewFileInZip4_64(zf, e.name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1, -MAX_WBITS,
                                       DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3u << 8) | 20u, 0, 1) == ZIP_OK;
    uLong crc = crc32(0, nullptr, 0);
    auto put = [&](const std::string& piece, uLong piece_crc, u64 length) {
      ok = ok && zipWriteInFileInZip(zf, piece.data(), (unsigned)piece.size()) == ZIP_OK;
      crc = crc32_combine64(crc, piece_crc, (z_off64_t)length);
    };
    auto zeros = [&](u64 n) {
      for (; n >= mib; n -= mib) put(zero_mib, zero_mib_crc, mib);
      const std::string rest(n, '\0');
      if (n) put(deflate_piece(rest, Z_FULL_FLUSH), crc32(0, (const Bytef*)rest.data(), (uInt)n), n);
    };
    for (int k = 0; k < 3; ++k) {
      const std::string m = MarkedZeros::mark(k);
      put(deflate_piece(m, k == 2 ? Z_FINISH : Z_FULL_FLUSH), crc32(0, (const Bytef*)m.data(), 8), 8);
      if (k < 2) zeros(e.mark_at(k + 1) - e.mark_at(k) - 8);
    }
    ok = ok && zipCloseFileInZipRaw64(zf, e.size, crc) == ZIP_OK;
  }
  return zf && zipClose(zf, nullptr) == ZIP_OK && ok;
}

u64 le_at(const std::string& b, size_t at, int bytes) {
  u64 v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | (u8)b[at + i];
  return v;
}
void le_put(std::string& b, size_t at, u64 v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = (char)(v >> (8 * i));
}

// The central record's fields that can say "see the zip64 field", in the field's order.
enum Zip64Field : u8 { kZip64Uncompressed = 1, kZip64Compressed = 2, kZip64Offset = 4 };

// Rewrites every central record of a small archive written in the zip64 form as other tools
// write zip64 entries: each field of `fields` "see the zip64 field" (0xFFFFFFFF) and the field
// holding it, whatever its value; with `local` (both sizes), the local header's sizes and zip64
// field the same way. With `lead`, a field of another id and 300 bytes stands before the zip64
// one; with `cut`, the zip64 field holds one byte less than its values.
bool central_sizes_in_zip64(const std::string& path, u8 fields, bool local, bool lead = false, bool cut = false) {
  std::string b = get(path);
  if (b.size() < 22 || le_at(b, b.size() - 22, 4) != 0x06054b50u) return false;
  const size_t end = b.size() - 22, count = le_at(b, end + 10, 2), at0 = le_at(b, end + 16, 4);
  std::string central;
  for (size_t at = at0, i = 0; i < count; ++i) {
    if (at + 46 > end || le_at(b, at, 4) != 0x02014b50u) return false;
    const size_t n = le_at(b, at + 28, 2), x = le_at(b, at + 30, 2), c = le_at(b, at + 32, 2);
    std::string rec = b.substr(at, 46 + n + x + c);
    const size_t head = le_at(rec, 42, 4), head_name = le_at(b, head + 26, 2);
    std::string field(4, '\0');
    // Uncompressed size at 24, compressed at 20, the local header's offset at 42.
    for (const auto& [bit, place] : {std::pair{kZip64Uncompressed, 24}, {kZip64Compressed, 20}, {kZip64Offset, 42}}) {
      if (!(fields & bit)) continue;
      field.resize(field.size() + 8);
      le_put(field, field.size() - 8, le_at(rec, place, 4), 8);
      le_put(rec, place, 0xFFFFFFFFu, 4);
    }
    le_put(field, 0, 1, 2);
    le_put(field, 2, field.size() - 4 - cut, 2);
    const std::string held = field;  // the values, whole, for the local header
    if (cut) field.pop_back();
    if (lead) {
      std::string other(304, 'x');
      le_put(other, 0, 0x4f01, 2);
      le_put(other, 2, 300, 2);
      field = other + field;
    }
    le_put(rec, 30, x + field.size(), 2);
    rec.insert(46 + n + x, field);
    central += rec;
    if (local) {
      // The writer's local zip64 field: its id, its size and the two sizes.
      if (le_at(b, head, 4) != 0x04034b50u || le_at(b, head + 30 + head_name, 2) != 1) return false;
      le_put(b, head + 30 + head_name + 4, le_at(held, 4, 8), 8);
      le_put(b, head + 30 + head_name + 12, le_at(held, 12, 8), 8);
      le_put(b, head + 18, 0xFFFFFFFFu, 4);
      le_put(b, head + 22, 0xFFFFFFFFu, 4);
    }
    at += 46 + n + x + c;
  }
  std::string record = b.substr(end);
  le_put(record, 12, central.size(), 4);
  return put(path, b.substr(0, at0) + central + record);
}

// The offset of a small archive's last central record (npos when its records cannot be
// walked), with its end record's and first central record's offsets.
size_t last_central_record(const std::string& b, size_t* end, size_t* at0) {
  if (b.size() < 22 || le_at(b, b.size() - 22, 4) != 0x06054b50u) return std::string::npos;
  *end = b.size() - 22;
  *at0 = le_at(b, *end + 16, 4);
  size_t last = *at0;
  for (size_t i = 0, at = *at0, count = le_at(b, *end + 10, 2); i < count; ++i) {
    if (at + 46 > *end || le_at(b, at, 4) != 0x02014b50u) return std::string::npos;
    last = at;
    at += 46 + le_at(b, at + 28, 2) + le_at(b, at + 30, 2) + le_at(b, at + 32, 2);
  }
  return last;
}

// Drops the last 8 bytes of the last central record's extra (its zip64 field's last value),
// leaving the field's stated size: the field then runs 8 bytes past the record.
bool cut_last_central_extra(const std::string& path) {
  std::string b = get(path);
  size_t end = 0, at0 = 0;
  const size_t last = last_central_record(b, &end, &at0);
  if (last == std::string::npos) return false;
  const size_t n = le_at(b, last + 28, 2), x = le_at(b, last + 30, 2);
  if (x < 12 || le_at(b, last + 32, 2) != 0) return false;
  b.erase(last + 46 + n + x - 8, 8);
  le_put(b, last + 30, x - 8, 2);
  le_put(b, end - 8 + 12, le_at(b, end - 8 + 12, 4) - 8, 4);
  return put(path, b);
}

// Moves the last entry of a small archive 16 MiB further in (a gap of other bytes before its
// local header) and gives its local header a field of another id and 300 bytes, so that its
// offset needs all four bytes and its extra length both bytes (a name past 255 bytes does so
// for its name length).
bool spread_last_entry(const std::string& path) {
  std::string b = get(path);
  size_t end = 0, at0 = 0;
  const size_t last = last_central_record(b, &end, &at0);
  if (last == std::string::npos) return false;
  const size_t head = le_at(b, last + 42, 4), name = le_at(b, head + 26, 2), extra = le_at(b, head + 28, 2);
  std::string field(304, 'y');
  le_put(field, 0, 0x4f02, 2);
  le_put(field, 2, 300, 2);
  const size_t gap = 16 << 20;
  le_put(b, last + 42, head + gap, 4);
  le_put(b, end + 16, at0 + gap + field.size(), 4);
  le_put(b, head + 28, extra + field.size(), 2);
  b.insert(head + 30 + name + extra, field);
  b.insert(head, std::string(gap, 'g'));
  return put(path, b);
}

// Whether the extracted file has the entry's size and marks, zeros where sampled, and its zeros as holes.
std::string marked_zeros_differ(const std::string& path, const MarkedZeros& e) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "no file";
  if ((u64)st.st_size != e.size) return "size " + std::to_string(st.st_size);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string why;
  for (int k = 0; k < 3 && why.empty(); ++k) {
    char got[9] = {};
    if (pread(fd, got, 8, (off_t)e.mark_at(k)) != 8 || MarkedZeros::mark(k) != got) why = "mark " + std::to_string(k);
  }
  for (u64 at : {(u64)8, e.size / 2 - 1, e.size / 2 + 8, (u64)INT32_MAX, (u64)UINT32_MAX, e.size - 9}) {
    char c = 1;
    bool in_mark = false;
    for (int k = 0; k < 3; ++k) in_mark = in_mark || (at >= e.mark_at(k) && at < e.mark_at(k) + 8);
    if (why.empty() && !in_mark && at < e.size && pread(fd, &c, 1, (off_t)at) == 1 && c != 0)
      why = "a byte at " + std::to_string(at);
  }
  close(fd);
  // Zeros are left as holes: an entry of a GiB or more takes far less than its size on disk.
  if (why.empty() && e.size >= (1ull << 30) && (u64)st.st_blocks * 512 > e.size / 8)
    why = std::to_string(st.st_blocks * 512) + " bytes on disk";
  return why;
}

void register_zip() {
  vorn::test::register_test("io.zip", "zip then extract gives an equal tree", [] {
    TempDir t;
    std::string src = t.at("src");
    std::filesystem::create_directories(src + "/sub/deep");
    std::filesystem::create_directories(src + "/empty");
    put(src + "/a.txt", "alpha");
    put(src + "/sub/b.bin", sample(100000, 1) + std::string(3, '\0'));
    // Zeros every other byte: a chunk that is not all zeros, however it is compared.
    std::string alternating;
    for (int i = 0; i < 500; ++i) alternating += std::string("\0\1", 2);
    put(src + "/sub/alternating.bin", alternating);
    put(src + "/sub/deep/.hidden", "dot files are archived");
    put(src + "/run.sh", "#!/bin/sh\n");
    chmod((src + "/run.sh").c_str(), 0755);
    put(src + "/sub/readonly.txt", "r");
    chmod((src + "/sub/readonly.txt").c_str(), 0444);
    // A time whose every field differs: 2021-03-04 05:06:08, local time.
    struct tm when = {};
    when.tm_year = 121, when.tm_mon = 2, when.tm_mday = 4, when.tm_hour = 5, when.tm_min = 6, when.tm_sec = 8;
    when.tm_isdst = -1;
    const timespec stamp[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
    utimensat(AT_FDCWD, (src + "/a.txt").c_str(), stamp, 0);
    std::string zip = t.at("out/archive.zip");
    EXPECT("zip_path", vorn::io::zip_path(src.c_str(), zip.c_str(), nullptr, nullptr));
    std::string dst = t.at("dst");
    EXPECT("zip_extract", vorn::io::zip_extract(zip.c_str(), dst.c_str()));
    auto a = tree(src), b = tree(dst);
    bool same = a.size() == b.size() && a.size() == 6;
    for (auto& [path, node] : a)
      same = same && b.count(path) && b[path].contents == node.contents && b[path].mode == node.mode;
    EXPECT("same files, contents and modes", same);
    EXPECT("empty folders are not stored", !std::filesystem::exists(dst + "/empty"));
    // What other tools read of each central record: made on Unix (3) by version 2.0, names in
    // UTF-8 (flag bit 11), the file's type and mode in the high half of its attributes.
    const std::string bytes = get(zip);
    size_t records = 0;
    bool marked = true;
    for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos && at + 46 <= bytes.size();
         at = bytes.find("PK\x01\x02", at + 4), ++records) {
      const std::string name = bytes.substr(at + 46, le_at(bytes, at + 28, 2));
      const u64 mode = name == "run.sh" ? 0755 : name == "sub/readonly.txt" ? 0444 : 0644;
      marked = marked && le_at(bytes, at + 4, 2) == 0x0314 && (le_at(bytes, at + 8, 2) & 0x0800) != 0 &&
               le_at(bytes, at + 38, 4) >> 16 == (S_IFREG | mode);
      // The stored time of a.txt: seconds / 2, minutes, hours; day, month, years since 1980.
      if (name == "a.txt")
        EXPECT("a.txt's stored time is 2021-03-04 05:06:08",
               le_at(bytes, at + 12, 2) == (5u << 11 | 6u << 5 | 4u) && le_at(bytes, at + 14, 2) == (41u << 9 | 3u << 5 | 4u));
    }
    EXPECT("each of the 6 central records says Unix, version 2.0, UTF-8 names and the file's mode",
           records == 6 && marked);
  });

  vorn::test::register_test("io.zip", "ignore patterns, prefix and an archive inside its source", [] {
    TempDir t;
    std::string src = t.at("src");
    std::filesystem::create_directories(src + "/x/y");
    put(src + "/a.txt", "a");
    put(src + "/b.tmp", "b");
    put(src + "/x/y/c.tmp", "c");
    put(src + "/x/keep.txt", "k");
    vn::Array<const char*> ignore(vorn::io::alloc());
    vn::array::push(ignore, (const char*)"*.tmp");
    std::string zip = src + "/x/self.zip";
    EXPECT("zip into the source", vorn::io::zip_path(src.c_str(), zip.c_str(), &ignore, "game"));
    std::string dst = t.at("dst");
    EXPECT("extract", vorn::io::zip_extract(zip.c_str(), dst.c_str()));
    auto b = tree(dst);
    EXPECT("prefix folder, no .tmp at any depth, not the archive itself",
               b.size() == 2 && b.count("game/a.txt") && b.count("game/x/keep.txt"));
    std::string plain = t.at("plain.zip");
    vorn::io::zip_path((src + "/x").c_str(), plain.c_str(), nullptr, "");
    std::string dst2 = t.at("dst2");
    vorn::io::zip_extract(plain.c_str(), dst2.c_str());
    EXPECT("an empty prefix stores names as they are", get(dst2 + "/keep.txt") == "k");
  });

  vorn::test::register_test("io.zip", "empty sources and missing ones", [] {
    TempDir t;
    std::filesystem::create_directories(t.at("src/only/dirs"));
    std::string zip = t.at("empty.zip");
    EXPECT("a tree of empty folders zips", vorn::io::zip_path(t.at("src").c_str(), zip.c_str(), nullptr, nullptr));
    std::string dst = t.at("dst");
    EXPECT("and extracts to an empty folder",
               vorn::io::zip_extract(zip.c_str(), dst.c_str()) && std::filesystem::is_directory(dst) &&
                   std::filesystem::is_empty(dst));
    LogCapture log(spdlog::level::trace);
    EXPECT("a missing source", !vorn::io::zip_path(t.at("nope").c_str(), zip.c_str(), nullptr, nullptr) &&
                                   log.has("does not exist"));
    EXPECT("a missing archive", !vorn::io::zip_extract(t.at("nope.zip").c_str(), dst.c_str()));
    put(t.at("junk.zip"), "PK but not really");
    EXPECT("a file that is not an archive", !vorn::io::zip_extract(t.at("junk.zip").c_str(), dst.c_str()));
  });

  vorn::test::register_test("io.zip", "names that leave the destination are refused", [] {
    const uLong file = (uLong)(S_IFREG | 0644) << 16;
    const char* names[] = {"../evil.txt", "..\\evil.txt", "a/../../evil.txt", "a\\..\\..\\evil.txt",
                           "/tmp/evil-abs.txt", "\\evil.txt", "C:/evil.txt", "..", "C:", "C:a"};
    for (const char* name : names) {
      TempDir t;
      std::string zip = t.at("bad.zip");
      bool made = raw_zip(zip, {{"first.txt", "1", file}, {name, "evil", file}});
      std::string dst = t.at("inner/dst");
      bool ok = vorn::io::zip_extract(zip.c_str(), dst.c_str());
      EXPECT(name, made && !ok && !std::filesystem::exists(t.at("inner/evil.txt")) &&
                       !std::filesystem::exists(t.at("evil.txt")) &&
                       !std::filesystem::exists("/tmp/evil-abs.txt"));
      EXPECT("entries before the refused one stay", get(dst + "/first.txt") == "1");
    }
    // Names one step from those: dots that are no ".." segment, a colon past the drive letter's
    // place, separators inside the name.
    for (const char* name : {"...", "..x/y.txt", "x../y.txt", "a/./b.txt", "a/.../b.txt", ".x", "x./y.txt", "ab:c.txt",
                             "a\\b.txt", "x"}) {
      TempDir t;
      std::string zip = t.at("good.zip");
      bool made = raw_zip(zip, {{name, "kept", file}});
      std::string dst = t.at("dst"), at = dst + "/" + name;
      std::replace(at.begin(), at.end(), '\\', '/');
      EXPECT(std::string(name) + " stays inside: extracted",
             made && vorn::io::zip_extract(zip.c_str(), dst.c_str()) && get(at) == "kept");
    }
    // A stored name with a zero byte inside, in both headers: refused, not cut short at the zero.
    {
      TempDir t;
      std::string zip = t.at("zero.zip");
      bool made = raw_zip(zip, {{"ok.txt#/../evil.txt", "evil", file}});
      std::string bytes = get(zip);
      size_t marks = 0;
      for (size_t at = bytes.find("ok.txt#"); at != std::string::npos; at = bytes.find("ok.txt#", at + 1), ++marks)
        bytes[at + 6] = '\0';
      put(zip, bytes);
      std::string dst = t.at("dst");
      EXPECT("a name holding a zero byte is refused",
             made && marks == 2 && !vorn::io::zip_extract(zip.c_str(), dst.c_str()) &&
                 !std::filesystem::exists(dst + "/ok.txt"));
    }
  });

  // Stored entries whose data is read in pieces of 64 KiB: none, one byte, and one byte
  // either side of a piece.
  vorn::test::register_test("io.zip", "stored entries of every size around a read's piece extract whole", [] {
    const uLong file = (uLong)(S_IFREG | 0644) << 16;
    TempDir t;
    const std::string zip = t.at("stored.zip"), dst = t.at("dst");
    std::vector<RawEntry> entries;
    const char* names[] = {"0.bin", "1.bin", "2.bin", "65535.bin", "65536.bin", "65537.bin"};
    for (const char* name : names) entries.push_back({name, sample(std::stoull(name), 3), file, 0});
    const bool made = raw_zip(zip, entries);
    EXPECT("the archive is made, stored", made && get(zip).find(std::string(sample(65537, 3))) != std::string::npos);
    EXPECT("extracted", vorn::io::zip_extract(zip.c_str(), dst.c_str()));
    for (const RawEntry& e : entries)
      EXPECT(std::string(e.name) + " whole", std::filesystem::exists(dst + "/" + e.name) && get(dst + "/" + e.name) == e.contents);
  });

  // The reader inflates 64 KiB of stored bytes at a time into a 64 KiB buffer: here the buffer
  // fills exactly as the first piece runs out, inside a stored block (the next call has nothing to
  // do and says so).
  vorn::test::register_test("io.zip", "a deflated entry whose output fills as a read's piece ends extracts whole", [] {
    const size_t piece = 65536, block = 65535;
    // Zeros, then a stored block whose first bytes end the first piece: their output, the zeros
    // and those bytes, is exactly two buffers.
    std::string zeros_part;
    size_t zeros = piece;
    for (; zeros < 2 * piece; ++zeros) {
      zeros_part = deflate_piece(std::string(zeros, '\0'), Z_SYNC_FLUSH);
      if (zeros - zeros_part.size() - 5 == piece) break;
    }
    const std::string stored = sample(block, 9), tail = sample(3000, 10);
    std::string raw = zeros_part;
    // A stored block's header, not the last: its type byte, then its length and the length's
    // complement.
    std::string header(5, '\0');
    le_put(header, 1, block | (u64)(0xFFFF ^ block) << 16, 4);
    raw += header + stored + deflate_piece(tail, Z_FINISH);
    const std::string whole = std::string(zeros, '\0') + stored + tail;
    const size_t in_first = piece - zeros_part.size() - 5;
    EXPECT("the first piece ends inside the stored block, its output two buffers",
           zeros < 2 * piece && in_first < block && zeros + in_first == 2 * piece);
    TempDir t;
    const std::string zip = t.at("edge.zip"), dst = t.at("dst");
    zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo info = {};
    info.external_fa = (uLong)(S_IFREG | 0644) << 16;
    const bool made = zf &&
                      zipOpenNewFileInZip4_64(zf, "edge.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1,
                                              -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3u << 8) | 20u, 0,
                                              0) == ZIP_OK &&
                      zipWriteInFileInZip(zf, raw.data(), (unsigned)raw.size()) == ZIP_OK &&
                      zipCloseFileInZipRaw64(zf, whole.size(), crc32(0, (const Bytef*)whole.data(), (uInt)whole.size())) ==
                          ZIP_OK &&
                      zipClose(zf, nullptr) == ZIP_OK;
    EXPECT("extracted whole", made && vorn::io::zip_extract(zip.c_str(), dst.c_str()) && get(dst + "/edge.bin") == whole);
  });

  vorn::test::register_test("io.zip", "damaged archives and links in the way are refused", [] {
    const uLong file = (uLong)(S_IFREG | 0644) << 16;
    {
      // A stored checksum that does not match the contents: the entry is read whole, then refused.
      TempDir t;
      std::string zip = t.at("crc.zip");
      bool made = raw_zip(zip, {{"data.txt", sample(3000, 5), file}});
      std::string bytes = get(zip);
      // The same wrong value in the local and the central header, so both headers agree.
      size_t local = bytes.find(std::string("PK\x03\x04", 4));
      size_t central = bytes.find(std::string("PK\x01\x02", 4));
      if (local != std::string::npos && central != std::string::npos && central + 20 <= bytes.size()) {
        bytes[local + 14] ^= 0x5a;
        bytes[central + 16] ^= 0x5a;
      }
      put(zip, bytes);
      EXPECT("a wrong checksum fails the extraction",
                 made && central != std::string::npos && !vorn::io::zip_extract(zip.c_str(), t.at("dst").c_str()));
    }
    {
      // Entries this reader cannot read (encrypted, of another method, or stored with two
      // sizes; the headers changed alike): refused before the file already at the place is
      // touched.
      struct Unread {
        const char* what;
        int method;    // as written
        size_t field;  // in the local header; the central record's is 2 further
        int bytes;
        u32 value;            // 0: the archive's size
        bool central = true;  // the central record's field too
      };
      const Unread unread[] = {
          {"an encrypted entry", Z_DEFLATED, 6, 2, 1},
          {"an entry of method 12", Z_DEFLATED, 8, 2, 12},
          {"an entry of method 1", Z_DEFLATED, 8, 2, 1},
          {"a stored entry whose size is not its stored size", 0, 22, 4, 3001},
          {"an entry whose local header is not one", Z_DEFLATED, 0, 4, 0x04034b51u, false},
          {"an entry whose stored size is the archive's", Z_DEFLATED, 18, 4, 0},
          {"an entry whose local header's extra runs past the archive", Z_DEFLATED, 28, 2, 0xFFFF, false},
      };
      for (const Unread& u : unread) {
        TempDir t;
        const std::string zip = t.at("unread.zip"), dst = t.at("dst");
        bool made = raw_zip(zip, {{"kept.txt", sample(3000, 7), file, u.method}});
        std::string bytes = get(zip);
        const size_t local = bytes.find(std::string("PK\x03\x04", 4)), central = bytes.find(std::string("PK\x01\x02", 4));
        made = made && local != std::string::npos && central != std::string::npos;
        if (made) {
          const u32 value = u.value ? u.value : (u32)bytes.size();
          le_put(bytes, local + u.field, value, u.bytes);
          if (u.central) le_put(bytes, central + u.field + 2, value, u.bytes);
          put(zip, bytes);
        }
        std::filesystem::create_directories(dst);
        put(dst + "/kept.txt", "old");
        const bool ok = vorn::io::zip_extract(zip.c_str(), dst.c_str());
        EXPECT(std::string(u.what) + ": refused, the file at its place untouched",
               made && !ok && get(dst + "/kept.txt") == "old");
      }
    }
    {
      // A folder where an entry goes: refused, the folder left.
      TempDir t;
      const std::string zip = t.at("folder.zip"), dst = t.at("dst");
      const bool made = raw_zip(zip, {{"taken", "x", file}});
      std::filesystem::create_directories(dst + "/taken");
      EXPECT("a folder where an entry goes: refused, the folder left",
             made && !vorn::io::zip_extract(zip.c_str(), dst.c_str()) && std::filesystem::is_directory(dst + "/taken"));
    }
    {
      // A link already standing where an entry goes is never written through.
      TempDir t;
      std::string zip = t.at("over.zip");
      bool made = raw_zip(zip, {{"victim.txt", "evil", file}});
      std::string dst = t.at("dst");
      std::filesystem::create_directories(dst);
      put(t.at("outside.txt"), "safe");
      std::error_code ec;
      std::filesystem::create_symlink(t.at("outside.txt"), dst + "/victim.txt", ec);
      bool ok = vorn::io::zip_extract(zip.c_str(), dst.c_str());
      EXPECT("a link at the target: refused, its target untouched",
                 made && !ec && !ok && get(t.at("outside.txt")) == "safe");
    }
    {
      // Folder links already in the destination: one into a sibling sharing its prefix, one to
      // the folder above and one that leads nowhere are not written through; one inside is.
      TempDir t;
      const std::string dst = t.at("dst"), art = t.at("dst-art");
      std::filesystem::create_directories(dst + "/inner");
      std::filesystem::create_directories(art);
      std::error_code ec, ec2, ec3, ec4;
      std::filesystem::create_directory_symlink("../dst-art", dst + "/art", ec);
      std::filesystem::create_directory_symlink("..", dst + "/up", ec2);
      std::filesystem::create_directory_symlink("inner", dst + "/in", ec3);
      std::filesystem::create_directory_symlink("../missing", dst + "/gone", ec4);
      if (ec || ec2 || ec3 || ec4) return (void)VORN_SKIP("io.zip", "folder links in the destination",
                                                          "symbolic links cannot be made here");
      bool made = raw_zip(t.at("links.zip"), {{"art/x.txt", "evil", file},
                                              {"up/dst-art/y.txt", "evil", file},
                                              {"gone/z.txt", "evil", file},
                                              {"art/deep/", "", (uLong)(S_IFDIR | 0755) << 16},
                                              {"in/kept.txt", "kept", file},
                                              {"dst/plain.txt", "plain", file}});
      LogCapture log(spdlog::level::warn);
      bool ok = vorn::io::zip_extract(t.at("links.zip").c_str(), dst.c_str());
      EXPECT("entries through folder links out: refused, nothing where they lead",
             made && !ok && std::filesystem::is_empty(art) && !std::filesystem::exists(t.at("missing")) &&
                 log.count("a link that leads out of the destination") == 4 &&
                 log.has("skipped the entry `art/x.txt`, its path goes through `" + dst + "/art`"));
      EXPECT("entries through a link inside and a folder named like the destination are extracted",
             get(dst + "/inner/kept.txt") == "kept" && get(dst + "/dst/plain.txt") == "plain");
    }
    {
      // End records alone: only one of no entries, with exactly its comment after it, is empty.
      struct Case {
        const char* what;
        u16 entries;
        u16 comment;
        std::string tail;
        bool empty;
        char last = '\x06';  // the signature's last byte
      };
      const Case cases[] = {
          {"no entries, no comment", 0, 0, "", true},
          {"no entries, its comment", 0, 3, "abc", true},
          {"three entries declared, none there", 3, 0, "", false},
          {"a comment shorter than declared", 0, 9, "abc", false},
          {"bytes after the comment", 0, 0, "junk", false},
          {"256 entries declared, none there", 256, 0, "", false},
          {"32768 entries declared, none there", 32768, 0, "", false},
          {"a comment of 300 bytes", 0, 300, std::string(300, 'c'), true},
          {"a signature a byte off", 0, 0, "", false, '\x07'},
      };
      for (const Case& c : cases) {
        TempDir t;
        std::string record("PK\x05", 3);
        record += c.last;
        record += std::string(4, '\0');
        for (int twice = 0; twice < 2; ++twice) {
          record += (char)(c.entries & 0xff);
          record += (char)(c.entries >> 8);
        }
        record += std::string(8, '\0');
        record += (char)(c.comment & 0xff);
        record += (char)(c.comment >> 8);
        put(t.at("end.zip"), record + c.tail);
        std::string dst = t.at("dst");
        bool ok = vorn::io::zip_extract(t.at("end.zip").c_str(), dst.c_str());
        std::string what = std::string("an end record alone, ") + c.what + (c.empty ? ": empty" : ": refused");
        EXPECT(what.c_str(), ok == c.empty);
      }
    }
  });

  vorn::test::register_test("io.zip", "modes are masked and links skipped", [] {
    TempDir t;
    std::string zip = t.at("modes.zip");
    bool made = raw_zip(zip, {{"suid", "s", (uLong)(S_IFREG | 06755) << 16},
                              {"sticky", "t", (uLong)(S_IFREG | 01644) << 16},
                              {"link", "/etc/passwd", (uLong)(S_IFLNK | 0777) << 16},
                              {"plain", "p", 0},
                              {"dir/", "", (uLong)(S_IFDIR | 0755) << 16},
                              {"dir/inner.txt", "i", (uLong)(S_IFREG | 0600) << 16}});
    std::string dst = t.at("dst");
    bool ok = true;
    i32 lines = vorn::test::count_problem_lines("skipped the link entry `link`",
                                                [&] { ok = vorn::io::zip_extract(zip.c_str(), dst.c_str()); });
    struct stat s1, s2, s3;
    bool st = stat((dst + "/suid").c_str(), &s1) == 0 && stat((dst + "/sticky").c_str(), &s2) == 0 &&
              stat((dst + "/dir/inner.txt").c_str(), &s3) == 0;
    EXPECT("every entry but the link is extracted", made && st);
    EXPECT("no setuid, setgid or sticky bits", (s1.st_mode & 07777) == 0755 && (s2.st_mode & 07777) == 0644);
    EXPECT("modes of files are applied", (s3.st_mode & 0777) == 0600);
    struct stat sl;
    EXPECT("the link entry is skipped", lstat((dst + "/link").c_str(), &sl) != 0);
    EXPECT("and the extraction answers false, with one line naming it", !ok && lines == 1);
    EXPECT("an entry without a mode", get(dst + "/plain") == "p");
  });

  // Entries of 2 GiB and more, written with the zip library's zip64 form: each extracts whole
  // (its size, marks and zeros sampled; zeros are left as holes, so the disk holds little).
  // The first archive is the one that stopped at 2,140,798,976 bytes with the partial file
  // left: one 2 GiB entry whose central record gives its sizes in the zip64 field.
  vorn::test::register_test("io.zip", "entries of 2 GiB and more extract whole", [] {
    constexpr u8 kBothSizes = kZip64Uncompressed | kZip64Compressed;
    // A name of more than 255 bytes (in two folders' steps, each below the file system's limit).
    static const std::string long_name = std::string(150, 'n') + "/" + std::string(150, 'm') + ".bin";
    struct Archive {
      const char* what;
      std::vector<MarkedZeros> entries;
      u8 fields;  // what the central records move into their zip64 field (none: as written)
      bool local = false, lead = false, spread = false;
    };
    const Archive archives[] = {
        {"one 2 GiB entry with its sizes in the zip64 fields", {{"big.bin", 1ull << 31}}, kBothSizes, true},
        {"entries at both ends of 2^31 and 2^32, and past 4 GiB",
         {{"below.bin", (1ull << 31) - 1}, {"at-2g.bin", 1ull << 31}, {"at-4g.bin", 1ull << 32},
          {"past-4g/odd.bin", (1ull << 32) + (1 << 20) + 3}},
         0},
        {"sizes in the central zip64 field, the local header's plain", {{"small.bin", (3 << 20) + 5}}, kBothSizes},
        {"the local header's offset in the zip64 field too", {{"a.bin", 100}, {"b.bin", 200}},
         kBothSizes | kZip64Offset},
        {"the uncompressed size alone in the zip64 field", {{"a.bin", 100}, {"b.bin", (1 << 20) + 7}},
         kZip64Uncompressed},
        {"the compressed size alone in the zip64 field", {{"a.bin", 100}, {"b.bin", (1 << 20) + 7}}, kZip64Compressed},
        {"the offset alone in the zip64 field", {{"a.bin", 100}, {"b.bin", 200}}, kZip64Offset},
        {"the uncompressed size and the offset", {{"a.bin", 100}, {"b.bin", 200}}, kZip64Uncompressed | kZip64Offset},
        {"the compressed size and the offset", {{"a.bin", 100}, {"b.bin", 200}}, kZip64Compressed | kZip64Offset},
        {"a field of another id and 300 bytes before the zip64 field", {{"a.bin", 100}, {"b.bin", (1 << 20) + 7}},
         kBothSizes | kZip64Offset, false, true},
        {"sizes in the central zip64 field, the last entry 16 MiB in, of a 305-byte name, its local header 300 bytes "
         "longer",
         {{"a.bin", 100}, {long_name.c_str(), 200}}, kBothSizes, false, false, true},
    };
    for (const Archive& a : archives) {
      TempDir t;
      const std::string zip = t.at("big.zip"), dst = t.at("dst");
      const bool made = zeros_zip(zip, a.entries) && (!a.spread || spread_last_entry(zip)) &&
                        (a.fields == 0 || central_sizes_in_zip64(zip, a.fields, a.local, a.lead));
      LogCapture log(spdlog::level::trace);
      const bool ok = vorn::io::zip_extract(zip.c_str(), dst.c_str());
      const std::string said = log.text();
      EXPECT(std::string(a.what) + ": extracted, without a line (" + said + ")", made && ok && said.empty());
      for (const MarkedZeros& e : a.entries) {
        const std::string why = marked_zeros_differ(dst + "/" + e.name, e);
        EXPECT(std::string(a.what) + ": " + e.name + " whole" + (why.empty() ? "" : " (" + why + ")"), why.empty());
      }
    }
    // Bytes before an archive whose entry gives its sizes in the zip64 field only (the local
    // header's plain): the entry is extracted whole or refused, never answered without it.
    {
      TempDir p;
      const std::string zip = p.at("lead.zip"), dst = p.at("dst");
      const MarkedZeros e = {"a.bin", 100};
      bool made = zeros_zip(zip, {e}) && central_sizes_in_zip64(zip, kBothSizes, false);
      made = made && put(zip, std::string(100, 'p') + get(zip));
      const bool ok = vorn::io::zip_extract(zip.c_str(), dst.c_str());
      EXPECT("bytes before an archive of a zip64-sized entry: extracted whole or refused",
             made && ok == marked_zeros_differ(dst + "/a.bin", e).empty());
    }
    // The same entry (no bytes before it) whose local header is not one: refused, no file.
    {
      TempDir p;
      const std::string zip = p.at("local.zip"), dst = p.at("dst");
      bool made = zeros_zip(zip, {{"a.bin", 100}}) && central_sizes_in_zip64(zip, kBothSizes, false);
      std::string b = get(zip);
      made = made && le_at(b, 0, 4) == 0x04034b50u;
      b[0] = 'Q';
      made = made && put(zip, b);
      EXPECT("a zip64-sized entry whose local header is not one: refused, no file",
             made && !vorn::io::zip_extract(zip.c_str(), dst.c_str()) && !std::filesystem::exists(dst + "/a.bin"));
    }
    // A zip64 field one byte short of the compressed size it stands for: the entry is refused.
    TempDir t;
    const std::string zip = t.at("short.zip"), dst = t.at("dst");
    const bool made = zeros_zip(zip, {{"a.bin", 100}}) && central_sizes_in_zip64(zip, kBothSizes, false, false, true);
    EXPECT("a zip64 field a byte short of its last size: refused, no file",
           made && !vorn::io::zip_extract(zip.c_str(), dst.c_str()) && !std::filesystem::exists(dst + "/a.bin"));
    // The second of two equal entries has a zip64 field stated 16 bytes long that its record
    // ends 8 bytes into; the bytes past the record (the first entry's, its compressed size)
    // are never read as its compressed size.
    TempDir u;
    const std::string past = u.at("past.zip"), out = u.at("dst");
    const bool past_made = zeros_zip(past, {{"a.bin", 100}, {"b.bin", 100}}) &&
                           central_sizes_in_zip64(past, kBothSizes, false) && cut_last_central_extra(past);
    const bool past_ok = vorn::io::zip_extract(past.c_str(), out.c_str());
    EXPECT("a zip64 field stated past its record's extra: refused, no file, the entry before it whole",
           past_made && !past_ok && !std::filesystem::exists(out + "/b.bin") &&
               marked_zeros_differ(out + "/a.bin", {"a.bin", 100}).empty());
  });

  // A failed extraction removes the file it was writing (the entries before it stay), and an
  // entry that cannot be written whole is refused before the file is touched. No lines.
  vorn::test::register_test("io.zip", "an entry extracts whole or leaves no file", [] {
    const uLong file = (uLong)(S_IFREG | 0644) << 16;
    std::string noise(1 << 20, '\0');
    u32 x = 11;
    for (char& c : noise) c = (char)((x = x * 1664525u + 1013904223u) >> 24);  // does not compress
    struct Broken {
      const char* what;
      // Changes the archive's bytes: the stored data starts at `data`, `size` bytes long.
      std::function<void(std::string& bytes, size_t local, size_t central, size_t data, size_t size)> harm;
    };
    const Broken broken[] = {
        {"an entry cut short (its stored size halved in both headers)",
         [](std::string& b, size_t local, size_t central, size_t, size_t size) {
           le_put(b, local + 18, size / 2, 4);
           le_put(b, central + 20, size / 2, 4);
         }},
        {"an entry corrupt mid-stream",
         [](std::string& b, size_t, size_t, size_t data, size_t size) {
           for (size_t i = 0; i < 64; ++i) b[data + size * 3 / 4 + i] ^= 0x5a;
         }},
    };
    for (const Broken& c : broken) {
      TempDir t;
      const std::string zip = t.at("broken.zip"), dst = t.at("dst");
      const bool made = raw_zip(zip, {{"first.txt", "1", file}, {"big.bin", noise, file}});
      std::string b = get(zip);
      const size_t local = b.find(std::string("PK\x03\x04", 4), 1), central = b.rfind(std::string("PK\x01\x02", 4));
      const bool found = made && local != std::string::npos && central != std::string::npos;
      if (found) {
        const size_t data = local + 30 + le_at(b, local + 26, 2) + le_at(b, local + 28, 2);
        c.harm(b, local, central, data, (size_t)le_at(b, local + 18, 4));
        put(zip, b);
      }
      LogCapture log(spdlog::level::trace);
      const bool ok = vorn::io::zip_extract(zip.c_str(), dst.c_str());
      const std::string said = log.text();
      EXPECT(std::string(c.what) + ": false, without a line (" + said + ")", found && !ok && said.empty());
      EXPECT(std::string(c.what) + ": the file it was writing is gone, the one before stays",
             !std::filesystem::exists(dst + "/big.bin") && get(dst + "/first.txt") == "1");
    }
    {
      // The file-size limit (in a child: the limit is the process's) is below the entry: the
      // entry is refused before a write that would pass it (the signal would end the process).
      TempDir t;
      const std::string zip = t.at("limit.zip"), dst = t.at("dst");
      const bool made = raw_zip(zip, {{"big.bin", noise, file}});
      vorn::test::ChildResult r = vorn::test::run_child([&] {
        rlimit limit{16384, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = vorn::io::zip_extract(zip.c_str(), dst.c_str());
        vorn::test::child_exit(!ok && !std::filesystem::exists(dst + "/big.bin") ? 0 : 1);
      }, vorn::test::kChildNone);
      EXPECT("an entry past the file-size limit: refused, nothing written", made && r.clean());
      // An entry of exactly the limit fits.
      const std::string at_limit = t.at("at-limit.zip"), out = t.at("out");
      const std::string bytes = noise.substr(0, 16384);
      const bool at_made = raw_zip(at_limit, {{"at.bin", bytes, file}});
      vorn::test::ChildResult fits = vorn::test::run_child([&] {
        rlimit limit{16384, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = vorn::io::zip_extract(at_limit.c_str(), out.c_str());
        vorn::test::child_exit(ok && get(out + "/at.bin") == bytes ? 0 : 1);
      }, vorn::test::kChildNone);
      EXPECT("an entry of exactly the file-size limit: extracted whole", at_made && fits.clean());
      // An entry whose data inflates past its stated size (64 KiB, the checksum that of its
      // first 64 KiB; the data compresses, so each piece inflated fills the 64 KiB buffer):
      // refused, nothing past the stated size written (the limit is twice it).
      const std::string longer = t.at("longer.zip"), longer_out = t.at("longer");
      const std::string runs(1 << 20, 'v');
      bool long_made = raw_zip(longer, {{"long.bin", runs, file}});
      std::string b = get(longer);
      const size_t local = b.find(std::string("PK\x03\x04", 4)), central = b.rfind(std::string("PK\x01\x02", 4));
      long_made = long_made && local != std::string::npos && central != std::string::npos;
      if (long_made) {
        const uLong prefix_crc = crc32(0, (const Bytef*)runs.data(), 65536);
        for (size_t head : {local + 14, central + 16}) {
          le_put(b, head, prefix_crc, 4);
          le_put(b, head + 8, 65536, 4);
        }
        put(longer, b);
      }
      vorn::test::ChildResult cut = vorn::test::run_child([&] {
        rlimit limit{2 * 65536, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = vorn::io::zip_extract(longer.c_str(), longer_out.c_str());
        vorn::test::child_exit(!ok && !std::filesystem::exists(longer_out + "/long.bin") ? 0 : 1);
      }, vorn::test::kChildNone);
      EXPECT("an entry whose data runs past its stated size: refused, nothing past the size written",
             long_made && cut.clean());
    }
    {
      // An entry that says it holds 1 PiB, more than the disk has left: refused, and the file
      // already at its place is left as it was.
      TempDir t;
      const std::string zip = t.at("huge.zip"), dst = t.at("dst");
      zipFile zf = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
      zip_fileinfo info = {};
      const std::string piece = deflate_piece("tiny", Z_FINISH);
      const bool made = zf &&
                        zipOpenNewFileInZip4_64(zf, "big.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 1,
                                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0,
                                                1) == ZIP_OK &&
                        zipWriteInFileInZip(zf, piece.data(), (unsigned)piece.size()) == ZIP_OK &&
                        zipCloseFileInZipRaw64(zf, 1ull << 50, crc32(0, (const Bytef*)"tiny", 4)) == ZIP_OK &&
                        zipClose(zf, nullptr) == ZIP_OK;
      std::filesystem::create_directories(dst);
      put(dst + "/big.bin", "old");
      EXPECT("an entry past the space left: refused, the old file untouched",
             made && !vorn::io::zip_extract(zip.c_str(), dst.c_str()) && get(dst + "/big.bin") == "old");
    }
  });

  // The archive is written beside its destination and renamed onto it: a failed zip keeps the
  // archive that was there, and an archive inside its source never holds itself (old or new).
  vorn::test::register_test("io.zip", "a zip replaces its archive whole", [] {
    TempDir t;
    std::string src = t.at("src");
    std::filesystem::create_directories(src);
    put(src + "/a.txt", "a");
    std::string zip = src + "/self.zip";
    bool twice = vorn::io::zip_path(src.c_str(), zip.c_str(), nullptr, nullptr) &&
                 vorn::io::zip_path(src.c_str(), zip.c_str(), nullptr, nullptr);
    std::string dst = t.at("dst");
    EXPECT("zipped twice into the source, the archive holds only the file",
           twice && vorn::io::zip_extract(zip.c_str(), dst.c_str()) && tree(dst).size() == 1 && get(dst + "/a.txt") == "a");
    const std::string old = get(zip);
    std::string noise(200000, '\0');
    u32 x = 7;
    for (char& c : noise) c = (char)((x = x * 1664525u + 1013904223u) >> 24);  // does not compress
    put(src + "/big.bin", noise);
    // The file-size limit stops the new archive part-way (in a child: the limit is the process's).
    vorn::test::ChildResult r = vorn::test::run_child([&] {
      spdlog::default_logger()->set_level(spdlog::level::off);
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{16384, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
      vorn::test::child_exit(vorn::io::zip_path(src.c_str(), zip.c_str(), nullptr, nullptr) ? 1 : 0);
    }, vorn::test::kChildNone);
    vn::Array<vorn::io::DirEntry> list(vorn::io::alloc());
    vorn::io::list_directory(src.c_str(), false, list, false);
    EXPECT("a zip that fails part-way answers false", r.clean());
    EXPECT("and keeps the old archive whole, nothing beside it", get(zip) == old && list.count == 3);
  });
}

VORN_TEST_REGISTRAR(register_compress);
VORN_TEST_REGISTRAR(register_zip);

}  // namespace

}}  // namespace VORN_UNIT
