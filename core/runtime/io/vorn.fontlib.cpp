#include "core/runtime/io/vorn.fontlib.h"

#include "core/runtime/io/vorn.library_set.h"

namespace vorn::fontlib {

namespace {

constexpr io::LibraryName kFontLibraries[kLibraryCount] = {
    {"freetype", "libfreetype.so.6"},
    {"harfbuzz", "libharfbuzz.so.0"},
};

using FontLibraries = io::LibrarySet<Api, kLibraryCount>;

bool fill_font_api(FontLibraries& set, void* const handles[kLibraryCount], Api& api) {
#define VORN_FONTLIB_LOOKUP(library, name)                              \
  api.name = (decltype(api.name))set.symbol(handles, library, #name); \
  if (!api.name) return false;
  VORN_FONTLIB_FUNCTIONS(VORN_FONTLIB_LOOKUP)
#undef VORN_FONTLIB_LOOKUP
  // Faces and fonts point into the libraries, which stay open.
  return true;
}

FontLibraries& font_libraries() {
  static FontLibraries set("font", kFontLibraries, fill_font_api);
  return set;
}

}  // namespace

const Api* api(const char** why) { return font_libraries().get(why); }

const char* library_file(const char* library) { return font_libraries().file(library); }

bool set_library_file(const char* library, const char* file) { return font_libraries().set_file(library, file); }

}  // namespace vorn::fontlib
