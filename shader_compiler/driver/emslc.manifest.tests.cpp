// "zede.manifest": GLSL library manifests: includes read in place, and refusals naming the file
// and line.

#include <fstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/runtime/vorn.test.h"
#include "core/runtime/vorn.test.support.h"
#include "shader_compiler/driver/emslc.manifest.h"

VORN_TEST_SUITE("zede.manifest");

namespace {

struct ManifestFile {
  const char* name;
  const char* text;
};

// Writes the files into a fresh folder and reads `main.library` from it.
bool manifest_read(const std::vector<ManifestFile>& files, std::vector<uint8_t>& bytes, std::string& error,
                   std::string* folder_out = nullptr) {
  vorn::test::TempDir dir;
  for (const ManifestFile& f : files) std::ofstream(dir.at(f.name)) << f.text;
  if (folder_out) *folder_out = dir.path;
  return emslc::glsl_library_from_manifest(dir.at("main.library"), bytes, error);
}

const char* const kManifestBlocks = "block View\n  field mat4 projection\n  field uint flags\n";
const char* const kManifestFunctions = "function fs fragment fs.glsl\n  input view View uniform\n";
const char* const kManifestFragment = "#version 450\nvoid main() {}\n";

void includes_case() {
  std::vector<uint8_t> inline_bytes, included_bytes, nested_bytes;
  std::string e1, e2, e3;
  bool inline_ok = manifest_read({{"main.library", (std::string(kManifestBlocks) + kManifestFunctions).c_str()},
                                  {"fs.glsl", kManifestFragment}},
                                 inline_bytes, e1);
  const std::string with_include = std::string("# blocks elsewhere\ninclude blocks.library\n") + kManifestFunctions;
  bool included_ok = manifest_read(
      {{"main.library", with_include.c_str()}, {"blocks.library", kManifestBlocks}, {"fs.glsl", kManifestFragment}},
      included_bytes, e2);
  bool nested_ok = manifest_read({{"main.library", "include a.library\n"},
                                  {"a.library", "include b.library\nfunction fs fragment fs.glsl\n  input view View uniform\n"},
                                  {"b.library", kManifestBlocks},
                                  {"fs.glsl", kManifestFragment}},
                                 nested_bytes, e3);
  EXPECT("a manifest without includes reads", inline_ok && !inline_bytes.empty());
  EXPECT("an included manifest's lines count where the include stands", included_ok && included_bytes == inline_bytes);
  EXPECT("includes nest", nested_ok && nested_bytes == inline_bytes);
}

void refusals_case() {
  struct Row {
    const char* description;
    std::vector<ManifestFile> files;
    const char* error;  // the part of the error after the folder
  };
  const Row rows[] = {
      {"an unknown line", {{"main.library", "block A\n  field float a\nshader x\n"}}, "/main.library:3: unknown or short line"},
      {"a field before any block", {{"main.library", "field float a\n"}}, "/main.library:1: a field before any block"},
      {"a missing function file", {{"main.library", "function f vertex f.glsl\n"}}, "/main.library:1: cannot read f.glsl"},
      {"a missing included file", {{"main.library", "\ninclude gone.library\n"}}, "/main.library:2: cannot read gone.library"},
      {"an error inside an include names that file",
       {{"main.library", "include a.library\n"}, {"a.library", "block A\ninput x A uniform\n"}},
       "/a.library:2: an input before any function"},
      {"an include cycle ends", {{"main.library", "include main.library\n"}}, "/main.library:1: includes nested deeper than 8"},
      {"an input kind", {{"main.library", "function f vertex f.glsl\ninput x A sampled\n"}, {"f.glsl", "x"}},
       "/main.library:2: an input is uniform, storage or none"},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> bytes;
    std::string error, folder;
    bool ok = manifest_read(row.files, bytes, error, &folder);
    const bool named = !ok && error.find(row.error) != std::string::npos && error.rfind(folder, 0) == 0;
    if (!named) spdlog::error("zede.manifest / `{}` gave `{}`\n", row.description, error);
    EXPECT(row.description, named);
  }
}

}  // namespace

void _vorn_test_register_zede_manifest() {
  vorn::test::register_test("zede.manifest", "includes", includes_case);
  vorn::test::register_test("zede.manifest", "refusals", refusals_case);
}

VORN_TEST_REGISTRAR(_vorn_test_register_zede_manifest);
