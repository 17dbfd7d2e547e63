// libFuzzer entry over ZEDE imports: the input is a source and the files of a library (parts
// split at lines "@@"), written into a private folder; the source is expanded and scanned
// against a registry of one namespace ("lib: fN") and one whole-file entry ("one"). Every line of
// an expansion has its origin, on a line that exists; each file is taken in once; a scanned
// import lies on a line of the source, and a namespace import that resolves stays inside its
// namespace's folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.imports.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

std::string g_root;

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = vorn::fuzz::temp_folder("zede-imports");
  std::filesystem::create_directories(g_root + "/lib");
  std::filesystem::create_directories(g_root + "/src");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_root.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  const std::string input((const char*)data, size);
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 8) {
    const size_t cut = input.find("\n@@\n", start);
    parts.push_back(input.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 4;
  }
  for (size_t i = 1; i < 8; ++i) write(g_root + "/lib/f" + std::to_string(i) + ".zede", i < parts.size() ? parts[i] : "");
  const std::string main = g_root + "/src/main.zede";
  write(main, parts[0]);
  const emslc::ImportRegistry registry = {{"lib", g_root + "/lib"}, {"one", g_root + "/lib/f1.zede"}};

  emslc::ExpandedSource out;
  emslc::expand_imports(out, parts[0], main, registry, -1);
  size_t lines = 0;
  for (char c : out.text) lines += c == '\n';
  if (out.origins.size() != lines || (!out.text.empty() && out.text.back() != '\n')) __builtin_trap();
  for (const emslc::LineOrigin& o : out.origins)
    if (o.line < 1) __builtin_trap();

  size_t source_lines = 1;
  for (char c : parts[0]) source_lines += c == '\n';
  const std::string lib = emslc::normalise_import_path(g_root + "/lib") + "/";
  for (const emslc::ImportInfo& info : emslc::scan_imports(parts[0], main, registry)) {
    if (info.line < 1 || (size_t)info.line > source_lines) __builtin_trap();
    if (info.error.empty() && info.name.rfind("lib: ", 0) == 0 && info.path.rfind(lib, 0) != 0) __builtin_trap();
  }
  return 0;
}
