#pragma once

// Reading compiled shader library files ("EMSLMETA", version 3) into ZEDELibrary records, and
// the debug report of a loaded library. The reader is bounded: every count and length is
// checked against the bytes left, and a file that does not read whole gives no library.
// The format and its writer: shader_compiler/driver/emslc.library.h.

#include <string>

#include "core/runtime/render/vorn.render.types.h"

namespace vorn::render {

constexpr i32 kZedeMetaVersion = 3;

struct ZedeReadResult {
  ZEDELibrary* library = nullptr;  // null when refused
  i32 version = 0;                 // the version read (0 before the header is read)
  bool wrong_version = false;      // refused for the version alone
  std::string error;               // why it was refused
};

// Reads `length` bytes into new records from `a` (site "define_zede_library"). On refusal
// everything allocated is freed again. Names are interned when the string table is up.
ZedeReadResult zede_library_read(vn::Allocator* a, ID32 id, const u8* bytes, i64 length);

// The loaded-library report, at debug level: totals, blocks with their fields, and each
// backend section with its functions.
void log_zede_library(const ZEDELibrary* library);
// One function's report under `word` ("loaded", "use:compute"): sizes, metas, inputs and
// their resources. Nothing for a null function.
void log_zede_function(const char* word, ID32 backend, ID32 function, const ZEDEFunction* fn);

}  // namespace vorn::render
