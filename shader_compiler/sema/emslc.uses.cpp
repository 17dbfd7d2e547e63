// The body and tree walks and the collectors over them.

#include "shader_compiler/sema/emslc.uses.h"

namespace emslc {
namespace {

enum class UsesWalk { body, tree, identifiers };

void uses_walk(const Node* node, UsesWalk mode, const NodeAction& action) {
  if (!node) return;
  action(*node);
  auto go = [&](const NodePtr& child) { uses_walk(child.get(), mode, action); };
  const bool tree = mode != UsesWalk::body;
  switch (node->kind) {
    case NodeKind::module:
      if (tree)
        for (const NodePtr& d : node->as<Module>().declarations) go(d);
      break;
    case NodeKind::function_definition:
      if (tree) {
        const auto& f = node->as<FunctionDefinition>();
        for (const NodePtr& p : f.parameters) go(p);
        go(f.body);
      }
      break;
    case NodeKind::stage_function:
      if (tree) {
        const auto& f = node->as<StageFunction>();
        for (const NodePtr& p : f.parameters) go(p);
        go(f.body);
      }
      break;
    case NodeKind::input_block:
      if (tree)
        for (const NodePtr& f : node->as<InputBlock>().fields) go(f);
      break;
    case NodeKind::struct_def:
      if (tree)
        for (const NodePtr& f : node->as<StructDef>().fields) go(f);
      break;
    case NodeKind::const_declaration:
      if (tree) go(node->as<ConstDeclaration>().value);
      break;
    default: for_each_statement_child(*node, {mode == UsesWalk::tree, true, true}, go); break;
  }
}

bool is_barrier_call(const Node& node) {
  if (node.kind != NodeKind::call_expression) return false;
  const NodePtr& callee = node.as<Call>().callee;
  return callee && callee->kind == NodeKind::identifier && callee->as<std::string>() == "barrier";
}

// Statements and expressions only; a barrier's callee and struct literal
// values are not entered.
void barrier_scan_walk(const Node* node, BarrierScan& scan) {
  if (!node) return;
  if (node->kind == NodeKind::declaration) {
    const auto& d = node->as<Declaration>();
    for (const NodePtr& m : d.metas)
      if (!scan.shared_declaration && m && m->kind == NodeKind::meta && m->as<Meta>().name == "shared") {
        scan.shared_declaration = node;
        scan.shared_name = d.name;
      }
  }
  bool barrier = is_barrier_call(*node);
  if (barrier && !scan.barrier_call) scan.barrier_call = node;
  for_each_statement_child(*node, {true, !barrier, false},
                           [&](const NodePtr& child) { barrier_scan_walk(child.get(), scan); });
}

}  // namespace

void walk_body(const Node* node, const NodeAction& action) { uses_walk(node, UsesWalk::body, action); }
void walk_tree(const Node* node, const NodeAction& action) { uses_walk(node, UsesWalk::tree, action); }

void collect_local_names(const Node* node, StringSet& names) {
  walk_tree(node, [&](const Node& n) {
    if (n.kind == NodeKind::declaration) names.insert(n.as<Declaration>().name);
  });
}

void collect_identifier_uses(const Node* node, StringSet& names) {
  uses_walk(node, UsesWalk::identifiers, [&](const Node& n) {
    if (n.kind == NodeKind::identifier) names.insert(n.as<std::string>());
  });
}

void collect_declarations_of_types(const Node* node, const StringSet& types, std::vector<const Node*>& out) {
  walk_tree(node, [&](const Node& n) {
    if (n.kind == NodeKind::declaration && types.contains(n.as<Declaration>().type)) out.push_back(&n);
  });
}

void collect_writes(const Node* node, const StringSet& names, const FunctionIndex& functions,
                    std::vector<NameUse>& out) {
  walk_tree(node, [&](const Node& n) {
    if (n.kind == NodeKind::assignment_expression) {
      auto root = lvalue_root(n.as<Assignment>().left.get());
      if (root && names.contains(*root)) out.push_back({std::string(*root), &n});
    } else if (n.kind == NodeKind::update_expression) {
      auto root = lvalue_root(n.as<Update>().operand.get());
      if (root && names.contains(*root)) out.push_back({std::string(*root), &n});
    } else if (n.kind == NodeKind::call_expression) {
      const auto& args = n.as<Call>().arguments;
      for (size_t i = 0; i < args.size(); ++i) {
        auto root = lvalue_root(args[i].get());
        if (root && names.contains(*root) && passes_by_ref(n, i, functions))
          out.push_back({std::string(*root), args[i].get()});
      }
    }
  });
}

BarrierScan scan_barrier_and_shared(const Node* body) {
  BarrierScan scan;
  barrier_scan_walk(body, scan);
  return scan;
}

std::optional<std::string_view> lvalue_root(const Node* node) {
  while (node && (node->kind == NodeKind::index_expression || node->kind == NodeKind::member_expression))
    node = node->kind == NodeKind::index_expression ? node->as<Index>().object.get() : node->as<Member>().object.get();
  if (node && node->kind == NodeKind::identifier) return std::string_view(node->as<std::string>());
  return std::nullopt;
}

bool passes_by_ref(const Node& call, size_t index, const FunctionIndex& functions) {
  const Call& c = call.as<Call>();
  if (!c.callee || c.callee->kind != NodeKind::identifier) return false;
  auto it = functions.find(std::string_view(c.callee->as<std::string>()));
  if (it == functions.end()) return false;
  bool by_ref = false;
  for (const Node* def : it->second) {
    const auto& params = def->as<FunctionDefinition>().parameters;
    if (params.size() != c.arguments.size() || index >= params.size()) continue;
    const Node* p = params[index].get();
    if (!p || p->kind != NodeKind::variable || !p->as<Variable>().is_ref) return false;
    by_ref = true;
  }
  return by_ref;
}

FunctionIndex index_functions(const Node& module) {
  FunctionIndex index;
  if (module.kind != NodeKind::module) return index;
  for (const NodePtr& d : module.as<Module>().declarations)
    if (d && d->kind == NodeKind::function_definition) index[d->as<FunctionDefinition>().name].push_back(d.get());
  return index;
}

}  // namespace emslc
