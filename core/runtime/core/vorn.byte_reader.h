#pragma once

// The bounded byte reader every binary reader of the engine reads through. It walks a byte
// range of known length: every fixed-size read, count and length is checked against the bytes
// that remain before anything is read or allocated. The first failure is kept as a message
// ("<why> at offset N") and every later read fails too, so a reader can chain reads and check
// once. Little-endian values; reads never touch memory past the range.
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/runtime/core/vn/types.h"

namespace vorn {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const void* bytes, u64 size) : bytes_((const u8*)bytes), size_(bytes ? size : 0) {}

  u64 size() const { return size_; }
  u64 offset() const { return at_; }
  u64 remaining() const { return size_ - at_; }
  bool ok() const { return error_.empty(); }
  bool at_end() const { return at_ == size_; }
  // Empty while every read succeeded.
  const std::string& error() const { return error_; }
  const u8* data() const { return bytes_; }
  const u8* here() const { return bytes_ + at_; }

  // Records the first failure ("<why> at offset N") and answers false.
  bool fail(std::string_view why) {
    if (error_.empty()) {
      error_.assign(why);
      error_ += " at offset ";
      error_ += std::to_string(at_);
    }
    at_ = size_;
    return false;
  }

  // True when n more bytes are there; a failure otherwise.
  bool need(u64 n, std::string_view what = "the data ends early") {
    if (!ok()) return false;
    if (n > size_ - at_) return fail(what);
    return true;
  }

  // A trivially copyable value, read unaligned.
  template <typename T>
  bool read(T& out) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!need(sizeof(T))) return false;
    memcpy(&out, bytes_ + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool u8_(u8& v) { return read(v); }
  bool u16_(u16& v) { return read(v); }
  bool u32_(u32& v) { return read(v); }
  bool u64_(u64& v) { return read(v); }
  bool i32_(i32& v) { return read(v); }
  bool i64_(i64& v) { return read(v); }
  bool f32_(f32& v) { return read(v); }

  // n elements of T copied out.
  template <typename T>
  bool read_array(T* out, u64 n) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n > (~0ull) / sizeof(T)) return fail("an element count overflows");
    if (!need(n * sizeof(T))) return false;
    if (n) memcpy(out, bytes_ + at_, n * sizeof(T));
    at_ += n * sizeof(T);
    return true;
  }

  // A pointer to the next n bytes (no copy), then past them.
  bool bytes(const u8*& out, u64 n, std::string_view what = "a length reaches past the end") {
    if (!need(n, what)) return false;
    out = bytes_ + at_;
    at_ += n;
    return true;
  }
  bool skip(u64 n) { return need(n) && (at_ += n, true); }
  // Moves to the next multiple of `alignment` (a power of two) from the range's start.
  bool align(u64 alignment) {
    u64 pad = (alignment - (at_ & (alignment - 1))) & (alignment - 1);
    return skip(pad);
  }
  // Moves to an absolute offset inside the range.
  bool seek(u64 offset) {
    if (!ok()) return false;
    if (offset > size_) return fail("an offset points past the end");
    at_ = offset;
    return true;
  }

  // A count of elements that each take at least `min_each` bytes: refused when it is above
  // `limit` or when that many elements cannot fit in what remains.
  template <typename T>
  bool count(T& n, u64 min_each, std::string_view what, u64 limit = ~0ull) {
    static_assert(std::is_integral_v<T>);
    if (!read(n)) return false;
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) return fail(std::string("a negative ").append(what).append(" count"));
    }
    if ((u64)n > limit) return fail(std::string("too many ").append(what).append("s (") +
                                    std::to_string((u64)n) + ", at most " + std::to_string(limit) + ")");
    if (min_each && (u64)n > remaining() / min_each)
      return fail(std::to_string((u64)n) + " " + std::string(what) + "s do not fit in the bytes left");
    return true;
  }

  // A length-prefixed run of bytes (prefix type T), optionally padded to `pad` bytes.
  template <typename T = u32>
  bool sized(const u8*& out, u64& length, u64 pad = 1) {
    T n;
    if (!read(n)) return false;
    if constexpr (std::is_signed_v<T>) {
      if (n < 0) return fail("a negative length");
    }
    length = (u64)n;
    u64 padded = pad > 1 ? (length + pad - 1) / pad * pad : length;
    if (padded < length || padded > remaining()) return fail("a length reaches past the end");
    out = bytes_ + at_;
    at_ += padded;
    return true;
  }
  template <typename T = u32>
  bool sized_text(std::string_view& out, u64 pad = 1) {
    const u8* p = nullptr;
    u64 n = 0;
    if (!sized<T>(p, n, pad)) return false;
    out = std::string_view((const char*)p, n);
    return true;
  }

  // A sub-reader over the next n bytes; this reader moves past them.
  bool sub(ByteReader& out, u64 n) {
    const u8* p;
    if (!bytes(p, n)) return false;
    out = ByteReader(p, n);
    return true;
  }

 private:
  const u8* bytes_ = nullptr;
  u64 size_ = 0;
  u64 at_ = 0;
  std::string error_;
};

}  // namespace vorn
