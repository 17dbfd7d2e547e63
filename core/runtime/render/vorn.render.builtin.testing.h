#pragma once

// The engine's built-in shader library compiled in-process as the build step compiles it: the
// same sources, import key and targets. For the suite "render.builtin" and the benchmark of the
// step, whose sources CMakeLists.txt gives VORN_SHADER_TARGETS (the build's target list).

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/runtime/vorn.test.h"
#include "shader_compiler/driver/emslc.driver.h"

namespace vorn::render::test {

inline std::string builtin_source_folder() {
  return std::string(vorn::test::source_root()) + "core/runtime/render/shaders";
}

// The targets the build compiles the library for.
inline std::vector<std::string> builtin_targets() {
  std::vector<std::string> out;
  const std::string list = VORN_SHADER_TARGETS;
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) out.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The compile request of one form ("builtin" or "builtin_full").
inline emslc::CompileRequest builtin_request(const char* form) {
  const std::string folder = builtin_source_folder();
  emslc::CompileRequest request;
  request.path = folder + "/" + form + ".zede";
  std::ifstream in(request.path, std::ios::binary);
  request.source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  request.targets = builtin_targets();
  request.imports["vorn"] = folder;
  return request;
}

}  // namespace vorn::render::test
