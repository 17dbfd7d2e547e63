#include "shader_compiler/front/emslc.link.h"

namespace emslc {

namespace {

bool is_linked_declaration(const Node& n) {
  return n.kind == NodeKind::const_declaration || n.kind == NodeKind::function_definition;
}

const NodeList& metas_of(const Node& n) {
  return n.kind == NodeKind::const_declaration ? n.as<ConstDeclaration>().metas : n.as<FunctionDefinition>().metas;
}

std::string& name_of(Node& n) {
  return n.kind == NodeKind::const_declaration ? n.as<ConstDeclaration>().name : n.as<FunctionDefinition>().name;
}

int32_t& source_name_length_of(Node& n) {
  return n.kind == NodeKind::const_declaration ? n.as<ConstDeclaration>().source_name_length
                                               : n.as<FunctionDefinition>().source_name_length;
}

// The map of namespace `ns` when it holds `member`, else null.
const std::string* qualified(const Node& object, const std::string& member, const NamespaceTable& namespaces) {
  if (object.kind != NodeKind::identifier) return nullptr;
  auto ns = namespaces.find(object.as<std::string>());
  if (ns == namespaces.end()) return nullptr;
  auto it = ns->second.find(member);
  return it == ns->second.end() ? nullptr : &it->second;
}

void walk(NodePtr& slot, const NamespaceTable& namespaces, const BareNameTable& bare, std::vector<Diagnostic>& out) {
  if (slot) resolve_namespace_refs(*slot, namespaces, bare, out);
}

}  // namespace

std::string namespace_of(const NodeList& metas) {
  for (const NodePtr& m : metas) {
    if (!m || m->kind != NodeKind::meta) continue;
    const Meta& meta = m->as<Meta>();
    if (meta.name == "namespace" && meta.value) return *meta.value;
  }
  return {};
}

void resolve_namespace_refs(Node& n, const NamespaceTable& namespaces, const BareNameTable& bare,
                            std::vector<Diagnostic>& out) {
  auto visit = [&](NodePtr& slot) { walk(slot, namespaces, bare, out); };
  auto visit_all = [&](NodeList& list) {
    for (NodePtr& c : list) visit(c);
  };
  switch (n.kind) {
    case NodeKind::module: visit_all(n.as<Module>().declarations); break;
    case NodeKind::function_definition: visit(n.as<FunctionDefinition>().body); break;
    case NodeKind::stage_function: visit(n.as<StageFunction>().body); break;
    case NodeKind::const_declaration: visit(n.as<ConstDeclaration>().value); break;
    case NodeKind::block: visit_all(n.as<Block>().statements); break;
    case NodeKind::return_statement: visit(n.as<ReturnStatement>().value); break;
    case NodeKind::if_statement: {
      IfStatement& s = n.as<IfStatement>();
      visit(s.condition), visit(s.consequence), visit(s.alternative);
      break;
    }
    case NodeKind::while_statement: {
      WhileStatement& s = n.as<WhileStatement>();
      visit(s.condition), visit(s.body);
      break;
    }
    case NodeKind::for_statement: {
      ForStatement& s = n.as<ForStatement>();
      visit(s.init), visit(s.condition), visit(s.update), visit(s.body);
      break;
    }
    case NodeKind::declaration: {
      Declaration& d = n.as<Declaration>();
      visit(d.array_size), visit(d.init);
      break;
    }
    case NodeKind::assignment_expression: {
      Assignment& a = n.as<Assignment>();
      visit(a.left), visit(a.right);
      break;
    }
    case NodeKind::binary_expression: {
      Binary& b = n.as<Binary>();
      visit(b.left), visit(b.right);
      break;
    }
    case NodeKind::ternary_expression: {
      Ternary& t = n.as<Ternary>();
      visit(t.condition), visit(t.consequence), visit(t.alternative);
      break;
    }
    case NodeKind::unary_expression: visit(n.as<Unary>().operand); break;
    case NodeKind::update_expression: visit(n.as<Update>().operand); break;
    case NodeKind::call_expression: {
      Call& c = n.as<Call>();
      if (c.callee && c.callee->kind == NodeKind::identifier) {
        auto it = bare.find(c.callee->as<std::string>());
        if (it != bare.end() && it->second.is_function) {
          const std::string& s = it->first;
          const std::string& ns = it->second.namespace_name;
          out.push_back(make_diagnostic(n, "'" + s + "' is in namespace '" + ns + "'; use '" + ns + "." + s +
                                               "()' instead",
                                        "bare-namespace-call", Severity::information));
          c.callee->as<std::string>() = it->second.mangled_name;
        }
      } else if (c.callee && c.callee->kind == NodeKind::member_expression) {
        Member& m = c.callee->as<Member>();
        if (m.object) {
          if (const std::string* mangled = qualified(*m.object, m.member, namespaces)) {
            NodePtr id = make_identifier(*mangled);
            id->set_range(c.callee->range());
            c.callee = std::move(id);
          }
        }
      }
      visit(c.callee);
      visit_all(c.arguments);
      break;
    }
    case NodeKind::index_expression: {
      Index& ix = n.as<Index>();
      visit(ix.object);
      visit_all(ix.indices);
      break;
    }
    case NodeKind::member_expression: {
      Member& m = n.as<Member>();
      visit(m.object);
      if (m.object) {
        if (const std::string* mangled = qualified(*m.object, m.member, namespaces)) {
          std::string name = *mangled;
          n.kind = NodeKind::identifier;
          n.set_identifier(std::move(name));
        }
      }
      break;
    }
    case NodeKind::identifier: {
      std::string& name = n.as<std::string>();
      auto it = bare.find(name);
      if (it != bare.end() && !it->second.is_function) {
        const std::string& ns = it->second.namespace_name;
        out.push_back(make_diagnostic(n, "'" + name + "' is in namespace '" + ns + "'; use '" + ns + "." + name +
                                             "' instead",
                                      "bare-namespace-ref", Severity::information));
        name = it->second.mangled_name;
      }
      break;
    }
    case NodeKind::struct_literal:
      for (auto& field : n.as<StructLiteral>().fields) visit(field.second);
      break;
    default: break;
  }
}

NamespaceTable link_namespaces(Node& module, std::vector<Diagnostic>& diagnostics) {
  if (module.kind != NodeKind::module) return {};
  NodeList& decls = module.as<Module>().declarations;

  StringSet roots;
  std::string current;
  for (NodePtr& d : decls) {
    if (!d || !is_linked_declaration(*d)) continue;
    std::string ns = namespace_of(metas_of(*d));
    if (!ns.empty()) current = std::move(ns);
    if (current.empty()) roots.insert(name_of(*d));
  }

  NamespaceTable namespaces;
  BareNameTable bare;
  // Which namespace first took each mangled name: two namespaces may spell one
  // (x_y.z and x.y_z), and the later one is refused like a root name.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> owner;
  current.clear();
  for (NodePtr& d : decls) {
    if (!d || !is_linked_declaration(*d)) continue;
    std::string ns = namespace_of(metas_of(*d));
    if (!ns.empty()) current = std::move(ns);
    if (current.empty()) continue;
    std::string& name = name_of(*d);
    std::string mangled = current + "_" + name;
    auto taken = owner.find(mangled);
    if (roots.contains(mangled) || (taken != owner.end() && taken->second != current)) {
      bool fn = d->kind == NodeKind::function_definition;
      diagnostics.push_back(make_diagnostic(
          *d,
          std::string(fn ? "namespace function '" : "namespace const '") + current + "." + name + "' mangles to '" +
              mangled + (fn ? "' which conflicts with an existing function" : "' which conflicts with an existing name"),
          "namespace-collision", Severity::error));
      continue;
    }
    owner.emplace(mangled, current);
    namespaces[current][name] = mangled;
    bare[name] = NamespacedName{current, mangled, d->kind == NodeKind::function_definition};
    source_name_length_of(*d) = static_cast<int32_t>(name.size());
    name = std::move(mangled);
  }

  NamespaceTable result = namespaces;
  if (!namespaces.empty()) resolve_namespace_refs(module, namespaces, bare, diagnostics);
  return result;
}

}  // namespace emslc
