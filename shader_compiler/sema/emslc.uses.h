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

// Which optional children for_each_statement_child enters.
struct StatementChildren {
  bool array_size = false;      // a local's array size, before its init
  bool callee = true;           // a call's callee, before its arguments
  bool struct_literals = true;  // the values of a struct literal
};

// Hands each child of a statement or expression to go, in source order. Declaration-level
// nodes (module, functions, blocks of input, structs, constants) have none here: the walks
// that enter them do so themselves.
template <typename Go>
void for_each_statement_child(const Node& node, const StatementChildren& o, Go&& go) {
  switch (node.kind) {
    case NodeKind::block:
      for (const NodePtr& s : node.as<Block>().statements) go(s);
      break;
    case NodeKind::return_statement: go(node.as<ReturnStatement>().value); break;
    case NodeKind::if_statement: {
      const auto& s = node.as<IfStatement>();
      go(s.condition), go(s.consequence), go(s.alternative);
      break;
    }
    case NodeKind::while_statement: {
      const auto& s = node.as<WhileStatement>();
      go(s.condition), go(s.body);
      break;
    }
    case NodeKind::for_statement: {
      const auto& s = node.as<ForStatement>();
      go(s.init), go(s.condition), go(s.update), go(s.body);
      break;
    }
    case NodeKind::declaration: {
      const auto& d = node.as<Declaration>();
      if (o.array_size) go(d.array_size);
      go(d.init);
      break;
    }
    case NodeKind::assignment_expression: {
      const auto& e = node.as<Assignment>();
      go(e.left), go(e.right);
      break;
    }
    case NodeKind::binary_expression: {
      const auto& e = node.as<Binary>();
      go(e.left), go(e.right);
      break;
    }
    case NodeKind::ternary_expression: {
      const auto& e = node.as<Ternary>();
      go(e.condition), go(e.consequence), go(e.alternative);
      break;
    }
    case NodeKind::unary_expression: go(node.as<Unary>().operand); break;
    case NodeKind::update_expression: go(node.as<Update>().operand); break;
    case NodeKind::call_expression: {
      const auto& c = node.as<Call>();
      if (o.callee) go(c.callee);
      for (const NodePtr& a : c.arguments) go(a);
      break;
    }
    case NodeKind::index_expression: {
      const auto& e = node.as<Index>();
      go(e.object);
      for (const NodePtr& i : e.indices) go(i);
      break;
    }
    case NodeKind::member_expression: go(node.as<Member>().object); break;
    case NodeKind::struct_literal:
      if (o.struct_literals)
        for (const auto& f : node.as<StructLiteral>().fields) go(f.second);
      break;
    default: break;
  }
}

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
