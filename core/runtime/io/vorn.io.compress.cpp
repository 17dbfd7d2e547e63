#include "core/runtime/io/vorn.io.compress.h"

#include <spdlog/spdlog.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>

namespace vorn::io {

namespace {

// An RLE block of 4 bytes expands to at most one 128 KiB block: no frame can produce more
// than this many bytes per input byte.
constexpr u64 kZstdMaxRatio = 32768;

// Grows the array by n bytes; false (length unchanged) when that fails.
bool grow_by(vn::Array<u8>& out, u64 n) {
  u64 old = out.count;
  if (n > ~0ull - old) return false;
  vn::array::resize(out, old + n);
  return out.count == old + n;
}

}  // namespace

int zstd_compress(const void* data, u64 length, vn::Array<u8>& out, int level) {
  u64 old = out.count;
  size_t bound = ZSTD_compressBound((size_t)length);
  if (ZSTD_isError(bound) || (length > 0 && !data)) {
    spdlog::error("vorn / io / zstd / compress failed, {}\n",
                  ZSTD_isError(bound) ? ZSTD_getErrorName(bound) : "no input bytes");
    return -1;
  }
  if (!grow_by(out, bound)) {
    spdlog::error("vorn / io / zstd / compress failed, {}\n", "out of memory");
    return -1;
  }
  size_t n = ZSTD_compress(out.items + old, bound, data, (size_t)length, level);
  if (ZSTD_isError(n)) {
    spdlog::error("vorn / io / zstd / compress failed, {}\n", ZSTD_getErrorName(n));
    out.count = old;
    return -1;
  }
  out.count = old + n;
  return 0;
}

int zstd_decompress(const void* data, u64 length, vn::Array<u8>& out, u64 max_output) {
  u64 old = out.count;
  unsigned long long declared = data ? ZSTD_getFrameContentSize(data, (size_t)length) : ZSTD_CONTENTSIZE_ERROR;
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
    spdlog::error("vorn / io / zstd / the frame has no content size, streaming frames are unsupported\n");
    return -1;
  }
  if (declared == ZSTD_CONTENTSIZE_ERROR) {
    spdlog::error("vorn / io / zstd / the data is not a zstd frame\n");
    return -1;
  }
  if (declared > max_output || declared / kZstdMaxRatio > length) {
    spdlog::error("vorn / io / zstd / the frame declares {} bytes, more than {} bytes allow (limit {})\n", declared,
                  length, max_output);
    return -1;
  }
  if (!grow_by(out, declared)) {
    spdlog::error("vorn / io / zstd / decompress failed, {}\n", "out of memory");
    return -1;
  }
  u8 none = 0;
  u8* dst = declared ? out.items + old : &none;
  size_t n = ZSTD_decompress(dst, (size_t)declared, data, (size_t)length);
  if (ZSTD_isError(n)) {
    spdlog::error("vorn / io / zstd / decompress failed, {}\n", ZSTD_getErrorName(n));
    out.count = old;
    return -1;
  }
  out.count = old + n;
  return 0;
}

int zlib_compress(const void* data, u64 length, vn::Array<u8>& out) {
  if (length > 0xFFFFFFFFull) return kZlibInputTooLong;
  if (length > 0 && !data) return Z_STREAM_ERROR;
  uLong bound = compressBound((uLong)length);
  u8* work = (u8*)malloc(bound ? bound : 1);
  if (!work) return Z_MEM_ERROR;
  uLongf produced = bound;
  int code = compress2(work, &produced, (const Bytef*)(data ? data : ""), (uLong)length, Z_DEFAULT_COMPRESSION);
  if (code == Z_OK) {
    u64 old = out.count;
    vn::array::append(out, work, (u64)produced);
    if (out.count != old + produced) {
      out.count = old;
      code = Z_MEM_ERROR;
    }
  }
  free(work);
  return code;
}

int zlib_decompress(const void* data, u64 length, vn::Array<u8>& out, u64 max_output) {
  if (length > 0xFFFFFFFFull) return kZlibInputTooLong;
  z_stream s = {};
  s.next_in = (Bytef*)(data ? data : "");
  s.avail_in = data ? (uInt)length : 0;
  int code = inflateInit(&s);
  if (code != Z_OK) return code;
  u8 buffer[1024];
  u64 total = 0;
  do {
    s.next_out = buffer;
    s.avail_out = sizeof(buffer);
    code = inflate(&s, Z_NO_FLUSH);
    u64 produced = sizeof(buffer) - s.avail_out;
    if (produced > max_output - total) {
      spdlog::error("vorn / io / zlib / the stream inflates past the limit of {} bytes\n", max_output);
      code = kZlibOutputOverLimit;
      break;
    }
    u64 old = out.count;
    vn::array::append(out, buffer, produced);
    if (out.count != old + produced) {
      code = Z_MEM_ERROR;
      break;
    }
    total += produced;
  } while (code == Z_OK);
  inflateEnd(&s);
  return code;
}

}  // namespace vorn::io
