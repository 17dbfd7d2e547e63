#pragma once

#include <cstdarg>

#include "core/runtime/core/vn/array.h"

namespace vorn::strings {

struct Slice {
  const char* text;
  i32 length;
};

using SplitFn = bool (*)(const char* start, i32 length, void* user);

// New texts returned here come from the C library's allocator; free them with free().
char* dup(const char* text);
char* dup_n(const char* text, u64 count);
char* path_normalize(const char* path);
const char* path_ext(const char* path);
char* path_dir(const char* path);
char* path_join(const char* dir, const char* file);
// True when the path starts at a root: "/", "\\" or a drive letter with ":/" or ":\\".
bool path_is_absolute(const char* path);
// path_normalize, then "." and ".." segments resolved and a trailing "/" dropped (a bare
// root keeps it; a path of no segments is "."). ".." never climbs above the root of an
// absolute path; leading ".." of a relative path stay. Null for a null input or a result
// longer than `limit` bytes.
constexpr u64 kPathMax = 4095;
char* path_simplify(const char* path, u64 limit = kPathMax);
char* trim(char* text);
bool wildcard_match(const char* pattern, const char* text);
bool split(const char* text, const char* separators, SplitFn fn, void* user);
bool split_into(const char* text, const char* separators, vn::Array<Slice>& out);
inline bool split(const char* text, const char* separators, vn::Array<Slice>& out) {
  return split_into(text, separators, out);
}
bool parse_u64(const char* text, u64* out, int base);
bool fuzzy_match_simple(const char* pattern, const char* text);
bool fuzzy_match(const char* pattern, const char* text, i32* out_score, vn::Array<u32>* matches);
int compare(const char* a, i32 length_a, const char* b, i32 length_b);
int compare_natural(const char* a, i32 length_a, const char* b, i32 length_b);
void format_args(vn::Array<char>& builder, const char* format, u64 length, const char* const* args,
                 const u64* arg_lengths, u32 arg_count);
void format_size(u64 bytes, char* out, u64 out_size);
// The longest prefix of `text` (of `length` bytes) that fits in `cap` bytes and ends between
// UTF-8 characters.
u64 utf8_prefix(const char* text, u64 length, u64 cap);
// printf into `out` (of `size` bytes, always terminated), cut at a UTF-8 character boundary
// when it does not fit; returns the length written.
i32 format_cut(char* out, u64 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
i32 vformat_cut(char* out, u64 size, const char* format, va_list args);

}  // namespace vorn::strings
