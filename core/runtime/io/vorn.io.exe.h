#pragma once

// Rewrites the resource section of a 64-bit Windows executable (PE32+), handled as plain
// data: an icon built from a picture, a version block and the application manifest.

#include "core/runtime/core/vn/array.h"

namespace vorn::io {

struct ExeSection {
  char name[9];
  u32 virtual_size;
  u32 virtual_address;
  u32 size_of_raw_data;
  u32 pointer_to_raw_data;
  u32 pointer_to_relocations;
  u32 pointer_to_line_numbers;
  u16 number_of_relocations;
  u16 number_of_line_numbers;
  u32 characteristics;
};

struct IconImage {
  i32 size;
  u8* data;  // owned (malloc)
  u64 bytes;
  bool is_png;
};

struct ResourceRun {
  u32 type;
  u32 count;
};

inline constexpr u32 kResourceIcon = 3;
inline constexpr u32 kResourceGroupIcon = 14;
inline constexpr u32 kResourceVersion = 16;
inline constexpr u32 kResourceManifest = 24;

// The application manifest stored by modify_exe.
extern const char* const kExeManifest;

// Replaces the executable's resources and writes it back (through a temporary file).
// name, version and icon may each be null. The file must have ".rsrc" followed only by
// ".reloc"; any certificate directory is cleared since the signature no longer holds.
bool modify_exe(const char* exe, const char* name, const char* version, const char* icon);

// 16 × 16 always, then 32, 48, 64, 128 and 256 up to the picture's smaller side; 256 as
// PNG, the rest as 32-bit bitmaps.
bool exe_icon_images(const char* icon, vn::Array<IconImage>& out);
void exe_icon_images_free(vn::Array<IconImage>& images);
void exe_icon_group(const vn::Array<IconImage>& images, vn::Array<u8>& out);
// Strings are written as UTF-16; false (nothing appended) for text that is not UTF-8.
bool exe_version_info(const char* name, const char* version, vn::Array<u8>& out);
void exe_resource_section(vn::Array<u8>& out, u32 virtual_address, const vn::Array<ResourceRun>& runs,
                          const vn::Array<const void*>& data, const vn::Array<u32>& sizes);
u8* exe_icon_dib(const u8* rgba, i32 n, u64* out_bytes);
void parse_version_numbers(const char* version, u16 out[4]);

}  // namespace vorn::io
