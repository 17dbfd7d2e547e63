#pragma once

// FreeType and HarfBuzz, opened on first use. They and the libraries HarfBuzz needs (GLib,
// Graphite, PCRE) are not linked: linking them cost every start of the engine about 1.5 ms,
// though only font faces use them. The first font face or font compile opens them under their
// versioned names and every call goes through one table, typed from the real headers.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_MULTIPLE_MASTERS_H
#include <hb.h>

namespace vorn::fontlib {

enum Library { kFreetype, kHarfbuzz, kLibraryCount };

// Every FreeType and HarfBuzz function the engine calls, with the library that exports it.
#define VORN_FONTLIB_FUNCTIONS(X)       \
  X(kFreetype, FT_Init_FreeType)        \
  X(kFreetype, FT_Done_FreeType)        \
  X(kFreetype, FT_New_Face)             \
  X(kFreetype, FT_New_Memory_Face)      \
  X(kFreetype, FT_Done_Face)            \
  X(kFreetype, FT_Load_Glyph)           \
  X(kFreetype, FT_Load_Char)            \
  X(kFreetype, FT_Get_Char_Index)       \
  X(kFreetype, FT_Get_Kerning)          \
  X(kFreetype, FT_Outline_Decompose)    \
  X(kFreetype, FT_Get_MM_Var)           \
  X(kFreetype, FT_Done_MM_Var)          \
  X(kFreetype, FT_Get_Var_Design_Coordinates) \
  X(kFreetype, FT_Set_Var_Design_Coordinates) \
  X(kHarfbuzz, hb_blob_create)          \
  X(kHarfbuzz, hb_blob_destroy)         \
  X(kHarfbuzz, hb_face_create)          \
  X(kHarfbuzz, hb_face_destroy)         \
  X(kHarfbuzz, hb_font_create)          \
  X(kHarfbuzz, hb_font_destroy)         \
  X(kHarfbuzz, hb_font_get_nominal_glyph)     \
  X(kHarfbuzz, hb_font_set_scale)             \
  X(kHarfbuzz, hb_font_set_ptem)              \
  X(kHarfbuzz, hb_font_get_h_extents)         \
  X(kHarfbuzz, hb_buffer_create)              \
  X(kHarfbuzz, hb_buffer_destroy)             \
  X(kHarfbuzz, hb_buffer_clear_contents)      \
  X(kHarfbuzz, hb_buffer_add_codepoints)      \
  X(kHarfbuzz, hb_buffer_set_direction)       \
  X(kHarfbuzz, hb_buffer_set_script)          \
  X(kHarfbuzz, hb_buffer_set_language)        \
  X(kHarfbuzz, hb_language_from_string)       \
  X(kHarfbuzz, hb_shape)                      \
  X(kHarfbuzz, hb_buffer_get_glyph_infos)     \
  X(kHarfbuzz, hb_buffer_get_glyph_positions)

struct Api {
#define VORN_FONTLIB_MEMBER(library, name) decltype(&::name) name = nullptr;
  VORN_FONTLIB_FUNCTIONS(VORN_FONTLIB_MEMBER)
#undef VORN_FONTLIB_MEMBER
};

// The table, opening the libraries on first use (any thread). Null when a library is missing or
// lacks a function; *why (when given) then names the file, and stays valid until
// set_library_file. A failure is kept, not retried on every call.
const Api* api(const char** why = nullptr);

// The file a library is opened from ("freetype" or "harfbuzz"); null for an unknown name.
const char* library_file(const char* library);

// Points the loader at another file for "freetype" or "harfbuzz" (null: the usual name) and drops
// the table, so that the next api() opens that file. Nothing made through the dropped table may
// be used afterwards: only a test's own child process does this. False for an unknown name.
bool set_library_file(const char* library, const char* file);

}  // namespace vorn::fontlib
