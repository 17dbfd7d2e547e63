#pragma once

// Byte-buffer compression (zstd frames and zlib streams) and zip archives of folders.

#include "core/runtime/core/vn/array.h"

namespace vorn::io {

// Most bytes one decompression call appends unless the caller passes its own cap.
inline constexpr u64 kDecompressLimit = 1ull << 32;

// zlib codes of our own beside zlib's.
inline constexpr int kZlibInputTooLong = -10000;     // input longer than 4,294,967,295 bytes
inline constexpr int kZlibOutputOverLimit = -10001;  // inflated output passed the cap

// 0 with one frame appended, -1 on failure (the array's length unchanged).
int zstd_compress(const void* data, u64 length, vn::Array<u8>& out, int level);
// One frame that declares its content size: 0 with the bytes appended, -1 on failure
// (length unchanged). A declared size above max_output, or above what the input could
// possibly expand to, is refused before anything is allocated.
int zstd_decompress(const void* data, u64 length, vn::Array<u8>& out, u64 max_output = kDecompressLimit);

// 0 with one zlib stream appended (default level); -4 when the working buffer cannot be
// allocated; kZlibInputTooLong; otherwise zlib's code.
int zlib_compress(const void* data, u64 length, vn::Array<u8>& out);
// 1 when the stream ended properly; kZlibInputTooLong; kZlibOutputOverLimit once the
// output would pass max_output; otherwise the code that stopped the inflater (negative, or
// 2 when a preset dictionary is required). Bytes inflated before a failure stay appended.
int zlib_decompress(const void* data, u64 length, vn::Array<u8>& out, u64 max_output = kDecompressLimit);

// Archives every regular file below source (dot-names included, links and the archive
// itself left out) as its "/"-separated relative path, behind "prefix/" when a prefix is
// given. Files whose relative path matches an ignore pattern are skipped.
bool zip_path(const char* source, const char* destination, const vn::Array<const char*>* ignore, const char* prefix);
// Extracts every entry below destination. Entries whose names leave the destination stop
// the extraction with false; link entries are skipped; stored modes are applied masked to
// 0777. Each entry is written whole (zip64 sizes read) or not at all: a failure part-way
// removes its file, and one that cannot fit (file-size limit, space left) is refused before
// its file is touched (docs/core.md).
bool zip_extract(const char* zip_file, const char* destination);

}  // namespace vorn::io
