// vorn_glsl_library: stores hand-written GLSL 4.50 stage functions and the input blocks they
// read as a shader library file ("EMSLMETA"); the manifest format is in
// shader_compiler/driver/emslc.manifest.h.
//
//   vorn_glsl_library <manifest> <output>
//
// Exit status 0 when the file was written, 1 with one line on stderr otherwise.

#include <cstdio>
#include <string>
#include <vector>

#include "shader_compiler/driver/emslc.manifest.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorn_glsl_library <manifest> <output>\n");
    return 1;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!emslc::glsl_library_from_manifest(argv[1], bytes, error)) {
    std::fprintf(stderr, "vorn_glsl_library: %s\n", error.c_str());
    return 1;
  }
  std::string temp = std::string(argv[2]) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f) written = std::fclose(f) == 0 && written;
  if (!written || std::rename(temp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "vorn_glsl_library: cannot write `%s`\n", argv[2]);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
