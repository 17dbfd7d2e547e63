#pragma once
// The reference list of the language's built-in functions: one signature per
// name (result and named parameters, with generic words such as genType kept as
// written), a one-line documentation text for most, and a table of fixed result
// types. No compile pass consults it; editors and tools read it.

#include <string>
#include <string_view>
#include <vector>

namespace emslc {

struct BuiltinParam {
  std::string name;
  std::string type;
};

struct BuiltinSignature {
  std::string return_type;
  std::vector<BuiltinParam> params;
};

// Exact, case-sensitive lookups; null when the name has no row.
const BuiltinSignature* builtin_signature(std::string_view name);
const char* builtin_doc(std::string_view name);
const char* builtin_result_type(std::string_view name);

}  // namespace emslc
