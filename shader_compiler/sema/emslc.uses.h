#pragma once
// Read-only walks over function bodies and whole trees, and the collectors the
// check pass builds on: declared locals, used identifiers, locals of given
// types, writes through named variables, and the barrier/shared-local scan.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shader_compiler/front/emslc.tree.h"

namespace emslc {

// One write through a variable: its root name and the node that writes.
struct NameUse {
  std::string name;
  const Node* node = nullptr;
};

// The first barrier() call and the first #shared local of a body.
struct BarrierScan {
  const Node* barrier_call = nullptr;
  const Node* shared_declaration = nullptr;
  std::string shared_name;
};

// Every function_definition under its name, overloads in declaration order.
using FunctionIndex = std::unordered_map<std::string, std::vector<const Node*>, TextHash, std::equal_to<>>;

using NodeAction = std::function<void(const Node&)>;

// Pre-order over statements and expressions; declaration-level nodes have no
// walked children, a declaration walks its init only.
void walk_body(const Node* node, const NodeAction& action);
// Pre-order that also enters declarations (module, functions, blocks, structs,
// constants) and walks a local's array size before its init.
void walk_tree(const Node* node, const NodeAction& action);

void collect_local_names(const Node* node, StringSet& names);
// Identifiers anywhere below `node`, except inside local array sizes.
void collect_identifier_uses(const Node* node, StringSet& names);
// Locals whose written type is in `types`, in walk order.
void collect_declarations_of_types(const Node* node, const StringSet& types, std::vector<const Node*>& out);
// Assignments, updates and ref-bound arguments whose root variable is in `names`.
void collect_writes(const Node* node, const StringSet& names, const FunctionIndex& functions,
                    std::vector<NameUse>& out);
BarrierScan scan_barrier_and_shared(const Node* body);

// The variable an assignable expression designates (a[i].b.c gives "a").
std::optional<std::string_view> lvalue_root(const Node* node);
// True when every definition with the call's arity takes argument `index` by ref
// (and there is at least one).
bool passes_by_ref(const Node& call, size_t index, const FunctionIndex& functions);

// The index of every function_definition of a module, with or without a body.
FunctionIndex index_functions(const Node& module);

}  // namespace emslc
