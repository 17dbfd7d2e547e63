// Validation of function bodies, calls and statements over a typed tree.

#include "shader_compiler/sema/emslc.validate.h"

#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/sema/emslc.types.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc {
namespace {

void validation_error(ValidationContext& c, const Node& at, std::string message, const char* code) {
  c.diagnostics.push_back(make_diagnostic(at, std::move(message), code, Severity::error));
}

void check_condition(const Node* condition, const char* prefix, ValidationContext& c) {
  if (condition && is_vector_or_matrix_type(condition->type))
    validation_error(c, *condition, prefix + condition->type + "', expected bool or scalar", "non-scalar-condition");
}

// An assignment or an increment writes through a variable, a field or an element of one.
void check_place(const Node* target, const char* what, ValidationContext& c) {
  if (target && !lvalue_root(target))
    validation_error(c, *target, std::string(what) + " needs a variable, field or element to write to", "not-assignable");
}

bool is_scalar_name(std::string_view type) { return is_numeric_scalar_type(type) || type == "bool"; }

void validate_call(const Node& node, ValidationContext& c) {
  const Call& call = node.as<Call>();
  validate_list(call.arguments, c);
  if (!call.callee || call.callee->kind != NodeKind::identifier) return;
  const Node& callee = *call.callee;
  const std::string& name = callee.as<std::string>();
  const size_t argc = call.arguments.size();
  if (!c.env.call_types.count(name) && !is_builtin_function(name) && !backend_builtin_message(name)) {
    validation_error(c, callee, "call to unknown function '" + name + "'", "unknown-function");
    return;
  }
  auto it = c.env.functions.find(name);
  if (it == c.env.functions.end() || is_builtin_function(name)) return;
  const FunctionInfo& f = it->second;
  if (f.overloaded) {
    std::vector<std::string> types;
    for (const NodePtr& a : call.arguments) types.push_back(a ? a->type : std::string());
    if (find_overload(f.overloads, types)) return;
    std::string message = "no matching overload for '" + name + "(";
    for (size_t i = 0; i < types.size(); ++i) message += (i ? ", " : "") + (types[i].empty() ? "?" : types[i]);
    message += ")'. candidates:";
    for (const Overload& o : f.overloads) message += "\n    " + format_overload(name, o);
    validation_error(c, callee, std::move(message), "no-matching-overload");
    return;
  }
  if (f.param_count < 0) return;
  if (argc != static_cast<size_t>(f.param_count)) {
    validation_error(c, callee,
                     "function '" + name + "' expects " + std::to_string(f.param_count) + " argument(s), got " +
                         std::to_string(argc),
                     "wrong-arg-count");
    return;
  }
  for (size_t i = 0; i < argc && i < f.param_types.size(); ++i) {
    const Node* a = call.arguments[i].get();
    if (!a || a->type.empty() || f.param_types[i].empty() || types_compatible(f.param_types[i], a->type)) continue;
    validation_error(c, *a,
                     "argument " + std::to_string(i + 1) + " of '" + name + "' has type '" + a->type +
                         "', expected '" + f.param_types[i] + "'",
                     "arg-type-mismatch");
  }
}

void validate_struct_literal(const Node& node, ValidationContext& c) {
  const StructLiteral& s = node.as<StructLiteral>();
  auto fields = c.env.struct_fields.find(s.type_name);
  for (const auto& [field, value] : s.fields) {
    if (value) validate_node(*value, c);
    if (fields == c.env.struct_fields.end() || fields->second.count(field)) continue;
    Diagnostic d = value ? make_diagnostic(*value, "", "", Severity::error) : Diagnostic{};
    d.message = "struct '" + s.type_name + "' has no field '" + field + "'";
    d.code = "unknown-field";
    d.severity = Severity::error;
    c.diagnostics.push_back(std::move(d));
  }
}

// A module function in a constant's value: no target evaluates it at compile time (GLSL and WGSL
// refuse the call in a constant expression), so the constant is refused on every target.
void validate_constant(const Node& node, ValidationContext& c) {
  const ConstDeclaration& k = node.as<ConstDeclaration>();
  walk_body(k.value.get(), [&](const Node& n) {
    if (n.kind != NodeKind::call_expression) return;
    const NodePtr& callee = n.as<Call>().callee;
    if (!callee || callee->kind != NodeKind::identifier) return;
    const std::string& name = callee->as<std::string>();
    if (is_builtin_function(name) || !c.env.functions.count(name)) return;
    validation_error(c, *callee,
                     "constant '" + k.name + "' is initialised by a call of the function '" + name +
                         "'; a constant takes literals, constants, operators, constructors and built-ins only",
                     "function-in-constant");
  });
}

}  // namespace

bool is_vector_or_matrix_type(std::string_view type) {
  static const StringSet names{
      "float2", "float3", "float4", "int2",  "int3",  "int4",  "uint2",    "uint3",    "uint4",    "bool2",
      "bool3",  "bool4",  "double2", "double3", "double4", "vec2", "vec3",  "vec4",     "ivec2",    "ivec3",
      "ivec4",  "uvec2",  "uvec3",  "uvec4", "bvec2", "bvec3", "bvec4",    "dvec2",    "dvec3",    "dvec4",
      "mat2",   "mat3",   "mat4",   "float2x2", "float3x3", "float4x4", "mat2x3", "mat3x2", "mat2x4", "mat4x2",
      "mat3x4", "mat4x3"};
  return names.contains(type);
}

bool is_numeric_scalar_type(std::string_view type) {
  return type == "int" || type == "uint" || type == "float" || type == "double";
}

bool types_compatible(std::string_view expected, std::string_view actual) {
  if (expected.empty() || actual.empty() || expected == actual) return true;
  if (is_scalar_name(expected) && is_scalar_name(actual)) return true;
  return canonical_type_spelling(expected) == canonical_type_spelling(actual);
}

std::string format_overload(std::string_view name, const Overload& overload) {
  std::string out = overload.return_type + " " + std::string(name) + "(";
  for (size_t i = 0; i < overload.param_types.size(); ++i) out += (i ? ", " : "") + overload.param_types[i];
  return out + ")";
}

bool contains_return(const Node& statement) {
  switch (statement.kind) {
    case NodeKind::return_statement: return true;
    case NodeKind::block:
      for (const NodePtr& s : statement.as<Block>().statements)
        if (s && contains_return(*s)) return true;
      return false;
    case NodeKind::if_statement: {
      const IfStatement& s = statement.as<IfStatement>();
      return (s.consequence && contains_return(*s.consequence)) || (s.alternative && contains_return(*s.alternative));
    }
    case NodeKind::while_statement: {
      const NodePtr& body = statement.as<WhileStatement>().body;
      return body && contains_return(*body);
    }
    case NodeKind::for_statement: {
      const NodePtr& body = statement.as<ForStatement>().body;
      return body && contains_return(*body);
    }
    default: return false;
  }
}

void validate_list(const NodeList& nodes, ValidationContext& c) {
  for (const NodePtr& n : nodes)
    if (n) validate_node(*n, c);
}

void validate_node(const Node& node, ValidationContext& c) {
  auto go = [&](const NodePtr& child) {
    if (child) validate_node(*child, c);
  };
  switch (node.kind) {
    case NodeKind::block: validate_list(node.as<Block>().statements, c); break;
    case NodeKind::return_statement: {
      const NodePtr& value = node.as<ReturnStatement>().value;
      go(value);
      const std::string& expected = c.expected_return_type;
      if (!expected.empty() && expected != "void" && value && !value->type.empty() &&
          !types_compatible(expected, value->type))
        validation_error(c, node,
                         "return type '" + value->type + "' does not match declared return type '" + expected + "'",
                         "return-type-mismatch");
      break;
    }
    case NodeKind::if_statement: {
      const IfStatement& s = node.as<IfStatement>();
      go(s.condition);
      check_condition(s.condition.get(), "if condition has type '", c);
      go(s.consequence), go(s.alternative);
      break;
    }
    case NodeKind::while_statement: {
      const WhileStatement& s = node.as<WhileStatement>();
      go(s.condition);
      check_condition(s.condition.get(), "while condition has type '", c);
      go(s.body);
      break;
    }
    case NodeKind::for_statement: {
      const ForStatement& s = node.as<ForStatement>();
      go(s.init);
      go(s.condition);
      check_condition(s.condition.get(), "for condition has type '", c);
      go(s.update), go(s.body);
      break;
    }
    case NodeKind::declaration: {
      const Declaration& d = node.as<Declaration>();
      go(d.init);
      if (d.init && d.init->kind != NodeKind::struct_literal) {
        std::string declared = d.type + (d.array_size ? "[]" : "");
        if (!d.init->type.empty() && !d.type.empty() && !types_compatible(declared, d.init->type))
          validation_error(c, *d.init,
                           "cannot initialise '" + declared + " " + d.name + "' with expression of type '" +
                               d.init->type + "'",
                           "type-mismatch");
      }
      go(d.array_size);
      break;
    }
    case NodeKind::assignment_expression: {
      const Assignment& e = node.as<Assignment>();
      go(e.left), go(e.right);
      check_place(e.left.get(), "assignment", c);
      break;
    }
    case NodeKind::binary_expression: {
      const Binary& e = node.as<Binary>();
      go(e.left), go(e.right);
      break;
    }
    case NodeKind::ternary_expression: {
      const Ternary& e = node.as<Ternary>();
      go(e.condition);
      check_condition(e.condition.get(), "ternary condition has type '", c);
      go(e.consequence), go(e.alternative);
      break;
    }
    case NodeKind::unary_expression: go(node.as<Unary>().operand); break;
    case NodeKind::update_expression: {
      const Update& e = node.as<Update>();
      go(e.operand);
      check_place(e.operand.get(), e.increment ? "increment" : "decrement", c);
      break;
    }
    case NodeKind::call_expression: validate_call(node, c); break;
    case NodeKind::index_expression: {
      const Index& e = node.as<Index>();
      go(e.object);
      validate_list(e.indices, c);
      break;
    }
    case NodeKind::member_expression: go(node.as<Member>().object); break;
    case NodeKind::struct_literal: validate_struct_literal(node, c); break;
    default: break;
  }
}

std::vector<Diagnostic> validate_module(const Node& module, const TypeEnv& env) {
  std::vector<Diagnostic> out;
  if (module.kind != NodeKind::module) return out;
  for (const NodePtr& d : module.as<Module>().declarations) {
    if (!d) continue;
    if (d->kind == NodeKind::const_declaration) {
      ValidationContext c{env, std::string(), out};
      validate_constant(*d, c);
    } else if (d->kind == NodeKind::stage_function) {
      const StageFunction& s = d->as<StageFunction>();
      if (!s.body) continue;
      ValidationContext c{env, std::string(), out};
      size_t mark = out.size();
      validate_node(*s.body, c);
      if (s.stage == "fx")
        for (size_t i = mark; i < out.size(); ++i) out[i].severity = Severity::hint;
    } else if (d->kind == NodeKind::function_definition) {
      const FunctionDefinition& f = d->as<FunctionDefinition>();
      if (!f.body) continue;
      ValidationContext c{env, f.return_type, out};
      validate_node(*f.body, c);
      if (!f.return_type.empty() && f.return_type != "void" && !contains_return(*f.body))
        validation_error(c, *d,
                         "function '" + f.name + "' with return type '" + f.return_type + "' has no return statement",
                         "missing-return");
    }
  }
  return out;
}

}  // namespace emslc
