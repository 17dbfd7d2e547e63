#pragma once
// The type pass: writes a type text into every expression node of a linked
// module, rewrites callee names to their canonical built-in names, and returns
// the type environment (what the module declares, a go-to-definition index and
// the variables visible at an optional cursor). It reports nothing: whatever it
// cannot type keeps the empty text for the later passes to judge.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Start row and column of a node, 0-based.
struct Position {
  int32_t row = 0, column = 0;
};

// A use (its span) and the position of what it refers to.
struct Reference {
  uint32_t start_row = 0, start_column = 0, end_row = 0, end_column = 0;
  Position target;
};

struct Overload {
  std::string return_type;
  std::vector<std::string> param_types;
};

struct FunctionInfo {
  int32_t param_count = -1;              // of the latest definition
  std::vector<std::string> param_types;  // of the latest definition
  bool overloaded = false;               // a second definition was seen
  std::vector<Overload> overloads;       // every definition, in source order
};

struct TypeEnv {
  SymbolMap call_types;  // callable name to result type
  SymbolMap globals;     // constant name to declared type
  TextMap<FunctionInfo> functions;
  TextMap<Position> function_positions;
  TextMap<SymbolMap> struct_fields;  // type name to field name to field type
  TextMap<TextMap<Position>> field_positions;
  TextMap<Position> type_positions;  // struct and input-block declarations
  std::vector<Reference> references;
  std::vector<std::pair<std::string, std::string>> visible_variables;  // (name, type) at the cursor
};

// A local variable of a scope: its type and the position of its declaration.
struct ScopedVariable {
  std::string type;
  Position position;
};

// Local variables of one block, function or for-loop; `parent` is the
// enclosing scope (null for a function's outermost one) and outlives it.
class Scope {
 public:
  explicit Scope(const Scope* parent = nullptr) : parent_(parent) {}
  // Records `name` here, replacing an entry of the same name in this scope.
  void declare(const std::string& name, std::string type, int32_t row, int32_t column);
  // The type of the innermost entry of `name`, empty when no scope holds it.
  const std::string& lookup_type(std::string_view name) const;
  const ScopedVariable* lookup(std::string_view name) const;
  const Scope* parent() const { return parent_; }
  const TextMap<ScopedVariable>& variables() const { return variables_; }

 private:
  TextMap<ScopedVariable> variables_;
  const Scope* parent_;
};

// Walk state of one pass: the cursor (a byte offset into the parsed text,
// negative for none), whether it was captured, and the stage kind of the stage
// function whose body is being typed.
struct TypeContext {
  int32_t cursor = -1;
  bool captured = false;
  std::string stage;
};

// Types `module` in place and returns its environment; a root of another kind
// gives an empty environment.
TypeEnv infer_types(Node& module, int32_t cursor);

// Types one function_definition or stage_function; other kinds are ignored.
void type_function(Node& node, TypeEnv& env, TypeContext& context);
// Types `node` and its subtree in `scope`.
void type_node(Node& node, TypeEnv& env, Scope& scope, TypeContext& context);
// Appends the variables of `scope` and of every enclosing scope to
// env.visible_variables and marks the cursor captured.
void capture_visible_variables(TypeEnv& env, const Scope& scope, TypeContext& context);

// The first overload whose parameters match the argument types (an empty
// argument type matches any parameter; two spellings of one type match), a
// single overload without comparing, none for an empty list.
const Overload* find_overload(const std::vector<Overload>& overloads, const std::vector<std::string>& argument_types);

// Built-ins with a fixed result type, and those typed like their first argument.
const SymbolMap& builtin_call_types();
const StringSet& generic_math_builtins();
bool is_builtin_function(std::string_view name);
// The generic math names, then the names of the fixed-result table.
std::vector<std::string> list_builtin_functions();

// The type of built-in variable `name` of stage kind `stage`, or null.
const char* stage_builtin_type(std::string_view stage, std::string_view name);

}  // namespace emslc
