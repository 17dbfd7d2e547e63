#pragma once
// Metal text of function bodies and called functions: statements, expressions,
// built-in and module calls (emit_node), the functions a stage reaches with
// their prototypes, whole function definitions, and the small resource pieces
// the stage writer uses (storage access, flattened resource records). What
// cannot be written as valid Metal is written as a comment in place and
// recorded in the context's `problems` with its source line.

#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/driver/emslc.results.h"
#include "shader_compiler/front/emslc.tree.h"
#include "shader_compiler/msl/emslc.msl.names.h"

namespace emslc::msl {

// The Metal text of one node: a statement without indentation or final line
// feed (a block spans lines and ends with its "}"), or an expression.
std::string emit_node(Context& context, const Node& node);

// The module functions a stage body reaches, each name once in first-call
// order ("get_mvp" first when the matrix is derived, then "instance_overrides"
// for an instanced emission), and their definitions in that order, overloads
// in module order. Definitions without a body are left out; a name that has
// only such declarations and is no built-in is a problem of the context.
struct CalledFunctions {
  std::vector<std::string> names;
  std::vector<const Node*> functions;
};
CalledFunctions called_functions(Context& context, const Node* body, bool derived_mvp);
// The same from a list of names (the functions themselves included).
CalledFunctions functions_reached_from(Context& context, std::vector<std::string> names);

// One prototype line per function ("float f(thread StageFrag& stage, float x);\n"),
// then an empty line when there was one.
std::string emit_prototypes(const Context& context, const CalledFunctions& functions);
// emit_function of each function, in order.
std::string emit_definitions(Context& context, const CalledFunctions& functions);

// One function definition ending with an empty line: "__attribute__((noinline)) "
// for #noinline, the return type, the safe name, the stage parameter first
// (never for instance_overrides) and the parameters, then the body. The body has
// its own scope: parameter types, companion samplers, the image members of
// input-block parameters; the context's maps come back as they were.
std::string emit_function(Context& context, const Node& function);

// "access::read", "access::write" or "access::read_write" for a storage image
// by the first deciding meta (readonly, gl.readonly, writeonly, gl.writeonly,
// readwrite); read_write when none decides.
std::string access_qualifier(const NodeList& metas);

// Copies the last record of `source` into `first` and `second` as a member of
// their owners (slot, container, "owner.member", "owner_member") when `mode`
// is 1: an instanced material's member goes to both of its tables.
struct FlattenedResource {
  const int32_t& mode;
  std::vector<Resource>& first;
  const std::vector<Resource>& source;
  const int32_t& first_slot;
  const std::string& first_owner;
  std::vector<Resource>& second;
  const int32_t& second_slot;
  const std::string& second_owner;
  void operator()(std::string_view member) const;
};

}  // namespace emslc::msl
