#pragma once

// The source caps of the development build: the largest file each kind of source may be,
// checked from the file's size before anything reads it, and kept by the one reader of sources
// (a file that grew since its check is read no further than its cap and one byte). One
// process-wide cap per kind, its default until set.

#include <string>

#include "core/runtime/core/vn/types.h"

namespace vorn::assets {

enum class SourceKind : u8 { vn_text, shader_library, image, font, archive };

struct SourceCap {
  SourceKind kind;
  // The kind in the refusal line ("the <name> source cap").
  const char* name;
  u64 default_bytes;
};

// Each default is the largest real file of its kind with room to spare: VN rows, block types
// and settings are kilobytes, the engine's shader libraries 1.5 MB, faces tens of MB, pictures
// and archives hundreds of MB at most (the image cap is the decode cap's default, 1 GiB).
inline constexpr SourceCap kSourceCaps[] = {
    {SourceKind::vn_text, "VN text", u64(64) << 20},
    {SourceKind::shader_library, "shader library", u64(64) << 20},
    {SourceKind::image, "image", u64(1) << 30},
    {SourceKind::font, "font", u64(128) << 20},
    {SourceKind::archive, "skeletal archive", u64(256) << 20},
};

constexpr const SourceCap& source_cap_row(SourceKind kind) { return kSourceCaps[(int)kind]; }
constexpr bool source_caps_in_order() {
  for (size_t i = 0; i < sizeof kSourceCaps / sizeof kSourceCaps[0]; ++i)
    if ((size_t)kSourceCaps[i].kind != i) return false;
  return sizeof kSourceCaps / sizeof kSourceCaps[0] == (size_t)SourceKind::archive + 1;
}
static_assert(source_caps_in_order(), "one row per kind, in the kinds' order");

u64 source_cap(SourceKind kind);
void set_source_cap(SourceKind kind, u64 bytes);
// "" when the file at `path` is at most its kind's cap (or its size cannot be read: opening it
// fails later); otherwise why it is refused: "`<path>` is N bytes, more than the <name> source
// cap of M bytes". Nothing of the file is read.
std::string source_past_cap(SourceKind kind, const char* path);
// The bytes of a source of this kind (plus one 0 byte, as io::read_file gives them), read from
// path no further than its cap and one byte, whatever size the file has come to since its check
// or comes to while it is read. Null otherwise, with why: the line source_past_cap gives for a
// file past the cap (*past set), or "`<path>` cannot be read".
u8* read_source(SourceKind kind, const char* path, u64* out_size, std::string* why, bool* past = nullptr);
// For tests: called with the path after each size check the file passes, before anything reads
// it, so that what it does to the file lands between the check and the read. Null: none.
void set_size_checked_hook(void (*hook)(const char* path));

}  // namespace vorn::assets
