#pragma once
// Helpers shared by the front end's suites: one parse with its results, and
// reports written as one line each.

#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/front/emslc.parse.h"

namespace emslc::testing {

struct Parsed {
  NodePtr module;
  int count = -1;
  std::vector<CompileError> errors;
};

inline Parsed parse(std::string_view text) {
  Parsed p;
  parse_module(p.module, text, 0, p.count, &p.errors);
  return p;
}

// "code: message @line:column-end_line:end_column", one per report, "; " between.
template <class Report>
std::string reports(const std::vector<Report>& list) {
  std::string out;
  for (const Report& r : list) {
    if (!out.empty()) out += "; ";
    out += r.code + ": " + r.message + " @" + std::to_string(r.line) + ':' + std::to_string(r.column) + '-' +
           std::to_string(r.end_line) + ':' + std::to_string(r.end_column);
  }
  return out;
}

}  // namespace emslc::testing
