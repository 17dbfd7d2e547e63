#pragma once
// Validation, the last pass before a back end: missing and mistyped returns,
// vector or matrix conditions, mistyped initialisers, unknown functions, wrong
// argument counts and types, unmatched overloads and unknown struct-literal
// fields. It reads the typed tree and the type environment and only reports.

#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"
#include "shader_compiler/sema/emslc.infer.h"

namespace emslc {

struct ValidationContext {
  const TypeEnv& env;
  std::string expected_return_type;  // empty inside a stage function
  std::vector<Diagnostic>& diagnostics;
};

std::vector<Diagnostic> validate_module(const Node& module, const TypeEnv& env);
void validate_node(const Node& node, ValidationContext& context);
void validate_list(const NodeList& nodes, ValidationContext& context);

// Whether a statement holds a return anywhere (not whether every path returns).
bool contains_return(const Node& statement);
// Empty types fit anything; two spellings of one type match; scalars and bool
// convert to one another; everything else must match exactly.
bool types_compatible(std::string_view expected, std::string_view actual);
bool is_vector_or_matrix_type(std::string_view type);
bool is_numeric_scalar_type(std::string_view type);
// "float f(float, float2)".
std::string format_overload(std::string_view name, const Overload& overload);

}  // namespace emslc
