#pragma once
// Helpers shared by the shader library suites: an expected-bytes builder in the file's
// encoding, and a module parsed from ZEDE text for the writer.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/driver/emslc.library.h"
#include "shader_compiler/front/emslc.testing.h"

namespace emslc::testing {

// Bytes built by hand, element by element.
struct Bytes {
  std::vector<uint8_t> b;

  Bytes& raw(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& i(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(u >> (8 * k)));
    return *this;
  }
  // A text: length, bytes, zeros to a multiple of 4.
  Bytes& t(std::string_view s) {
    i(static_cast<int32_t>(s.size()));
    raw(s);
    b.resize(b.size() + (4 - s.size() % 4) % 4, 0);
    return *this;
  }
  Bytes& header(int32_t version = kLibraryVersion) { return raw("EMSLMETAVRSN").i(version); }
  // A meta; an empty value is written as no value.
  Bytes& meta(std::string_view name, std::string_view value = {}) {
    t(name);
    return value.empty() ? i(0) : t(value);
  }
  // A field: name, type, array count, no metas.
  Bytes& field(std::string_view name, std::string_view type, int32_t array = 0) { return t(name).t(type).i(array).i(0); }
};

// A module root parsed from ZEDE text; throws when the text has syntax errors.
inline NodePtr module_of(std::string_view text) {
  Parsed p = parse(text);
  if (!p.module || p.count != 0) throw std::runtime_error("module text does not parse: " + std::string(text));
  return std::move(p.module);
}

// A function output with GLSL text code and the given inputs.
inline FunctionOutput glsl_function(std::string name, std::string code, std::vector<FunctionInput> inputs = {},
                                    std::vector<Meta> metas = {}) {
  FunctionOutput f;
  f.name = std::move(name);
  f.stage = "fragment";
  f.code = std::move(code);
  f.inputs = std::move(inputs);
  f.metas = std::move(metas);
  return f;
}

}  // namespace emslc::testing
