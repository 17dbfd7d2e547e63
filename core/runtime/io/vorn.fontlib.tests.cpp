// "fontlib": FreeType and HarfBuzz are opened on first use, not linked. A missing or wrong
// library refuses fonts with its file named; the usual names open again afterwards. The refusals
// run in a child process, since pointing the loader elsewhere drops the table the process uses.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/assets/fonts/sdf/vorn.sdf.font.h"
#include "core/runtime/io/vorn.fontlib.h"
#include "core/runtime/test/vorn.test.support.h"

namespace { namespace VORN_UNIT {

VORN_TEST_SUITE("fontlib");

namespace {

using namespace vorn;

constexpr const char* kFontlibSample = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string fontlib_ldd_listing() {
  char exe[4096] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string command = "ldd '" + std::string(exe, (size_t)n) + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string listed;
  char line[512];
  while (pipe && fgets(line, sizeof line, pipe)) listed += line;
  if (pipe) pclose(pipe);
  return listed;
}

void fontlib_not_linked() {
  std::string listed = fontlib_ldd_listing();
  if (listed.find("libc.so") == std::string::npos) {
    VORN_SKIP("fontlib", "not linked", "ldd gave no listing");
    return;
  }
  EXPECT("the executable needs neither FreeType nor HarfBuzz, nor what only they need",
         listed.find("libfreetype") == std::string::npos && listed.find("libharfbuzz") == std::string::npos &&
             listed.find("libgraphite2") == std::string::npos && listed.find("libglib-2.0") == std::string::npos);
  const char* why = nullptr;
  const fontlib::Api* api = fontlib::api(&why);
  EXPECT("the usual names open, with every function", api && api->FT_Init_FreeType && api->hb_font_get_nominal_glyph);
  EXPECT("the files are the versioned names",
         strcmp(fontlib::library_file("freetype"), "libfreetype.so.6") == 0 &&
             strcmp(fontlib::library_file("harfbuzz"), "libharfbuzz.so.0") == 0);
  EXPECT("an unknown library is refused", !fontlib::set_library_file("cairo", "libcairo.so.2") &&
                                              !fontlib::set_library_file(nullptr, "libz.so.1") &&
                                              fontlib::library_file("cairo") == nullptr);
}

void fontlib_refusals() {
  struct FontlibCase {
    const char* library;
    const char* file;
    const char* reason;  // what the refusal must say
  };
  const FontlibCase cases[] = {
      {"freetype", "libvorn-missing-freetype.so.0", "libvorn-missing-freetype.so.0 could not be loaded"},
      {"harfbuzz", "libvorn-missing-harfbuzz.so.0", "libvorn-missing-harfbuzz.so.0 could not be loaded"},
      // A library that loads but is not the one asked for: the first function it lacks is named.
      {"freetype", "libz.so.1", "libz.so.1 has no function FT_Init_FreeType"},
      {"harfbuzz", "libz.so.1", "libz.so.1 has no function hb_blob_create"},
  };
  for (const FontlibCase& c : cases) {
    std::string what = std::string(c.library) + " as " + c.file;
    // The child reports each check as a line: 1 or 0, then what was checked.
    test::ChildResult child = test::run_child([&] {
      bool taken = fontlib::set_library_file(c.library, c.file);
      const char* why = nullptr;
      bool refused = fontlib::api(&why) == nullptr && why && strstr(why, c.reason);
      bool kept = fontlib::api() == nullptr;
      sdf::FontLibrary* lib = nullptr;
      std::string logged;
      {
        test::LogCapture log(spdlog::level::err);
        lib = sdf::open_font_library();
        logged = log.text();
      }
      bool compile_refused = lib == nullptr && logged.find("vorn / fonts / ") != std::string::npos &&
                             logged.find(c.reason) != std::string::npos;
      fontlib::set_library_file(c.library, nullptr);
      sdf::FontLibrary* again = sdf::open_font_library();
      sdf::FaceRef* face = again ? sdf::open_face_file(again, kFontlibSample) : nullptr;
      bool reopened = again && (face || access(kFontlibSample, R_OK) != 0);
      if (face) sdf::close_face(face);
      if (again) sdf::close_font_library(again);
      printf("%d the loader takes the file\n%d the load fails and names it\n%d the failure is kept\n"
             "%d a font library is refused with the reason logged\n%d the usual names open again\n",
             taken, refused, kept, compile_refused, reopened);
      fflush(stdout);
      _exit(0);
    }, test::kChildStdout);
    EXPECT(what + ": the child ran to the end", child.exited && child.exit_code == 0);
    int lines = 0;
    size_t at = 0;
    while (at < child.out.size()) {
      size_t end = child.out.find('\n', at);
      if (end == std::string::npos) end = child.out.size();
      std::string line = child.out.substr(at, end - at);
      at = end + 1;
      if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != ' ') continue;
      lines += 1;
      EXPECT(what + ": " + line.substr(2), line[0] == '1');
    }
    EXPECT(what + ": every check reported", lines == 5);
  }
}

void register_fontlib_tests() {
  test::register_test("fontlib", "not linked", fontlib_not_linked);
  test::register_test("fontlib", "missing or wrong libraries", fontlib_refusals);
}
VORN_TEST_REGISTRAR(register_fontlib_tests);

}  // namespace

}}  // namespace VORN_UNIT
