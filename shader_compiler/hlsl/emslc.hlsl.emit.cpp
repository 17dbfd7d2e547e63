// The HLSL statement and expression writer, the module's structs and the
// vertex or fragment entry body.

#include "shader_compiler/hlsl/emslc.hlsl.emit.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"

namespace emslc::hlsl {
namespace {

constexpr const char* kUnsupported = "/* unsupported */";

// The locals declared inside a block or a for statement go out of scope at its end
// (also when writing it throws): what they replaced is put back.
class LocalScope {
 public:
  explicit LocalScope(EmitContext& context) : context_(context), mark_(context.shadowed.size()) {}
  ~LocalScope() {
    while (context_.shadowed.size() > mark_) {
      EmitContext::Shadowed& s = context_.shadowed.back();
      if (s.rename) restore(context_.local_renames, s);
      else restore(context_.symbols, s);
      context_.shadowed.pop_back();
    }
  }
  LocalScope(const LocalScope&) = delete;
  LocalScope& operator=(const LocalScope&) = delete;

 private:
  template <class Map>
  static void restore(Map& map, EmitContext::Shadowed& s) {
    if (s.previous) map[s.name] = std::move(*s.previous);
    else map.erase(s.name);
  }
  EmitContext& context_;
  size_t mark_;
};

// Sets map[name] and notes what it held, for the enclosing scope to undo.
template <class Map>
void shadow(EmitContext& context, Map& map, bool rename, const std::string& name, const std::string& value) {
  auto found = map.find(name);
  std::optional<std::string> previous;
  if (found != map.end()) previous = found->second;
  context.shadowed.push_back({rename, name, std::move(previous)});
  map[name] = value;
}

// The pieces joined into one string, allocated once.
std::string concat(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : pieces) out.append(p);
  return out;
}

bool closes_itself(NodeKind kind) {
  return kind == NodeKind::block || kind == NodeKind::if_statement || kind == NodeKind::while_statement ||
         kind == NodeKind::for_statement;
}

// A statement's text as it stands on its own line: ";" added unless the statement
// closes itself or the text already ends in ";" or "}".
std::string statement_text(const Node& statement, std::string text) {
  if (!closes_itself(statement.kind) && !text.empty() && text.back() != ';' && text.back() != '}') text += ';';
  return text;
}

// The name a local is written under: "_local" added when an input block is declared
// under its name, then reserved words renamed; entered with its type.
std::string declare_local(EmitContext& context, const std::string& type, const std::string& name) {
  std::string n = name;
  if (context.input_names.contains(name)) {
    n = name + "_local";
    shadow(context, context.local_renames, true, name, n);
  }
  n = safe_name(n);
  shadow(context, context.symbols, false, n, type);
  return n;
}

bool has_shared_meta(const NodeList& metas) {
  for (const NodePtr& m : metas)
    if (m && m->kind == NodeKind::meta && m->as<Meta>().name == "shared") return true;
  return false;
}

std::string write_block(EmitContext& context, const Block& block) {
  LocalScope scope(context);
  std::string out = "{\n";
  ++context.indent;
  const std::string pad = indentation(context.indent);
  for (const NodePtr& s : block.statements) {
    if (!s) continue;
    if (s->kind == NodeKind::return_statement && s->as<ReturnStatement>().value &&
        s->as<ReturnStatement>().value->kind == NodeKind::struct_literal) {
      const StructLiteral& literal = s->as<ReturnStatement>().value->as<StructLiteral>();
      const std::string type = map_type_name(literal.type_name);
      out += pad + type + " _ret = (" + type + ")0;\n";
      for (const auto& [field, value] : literal.fields)
        out += pad + "_ret." + field + " = " + (value ? emit_node(context, *value) : std::string(kUnsupported)) +
               ";\n";
      out += pad + "return _ret;\n";
      continue;
    }
    if (s->kind == NodeKind::declaration && s->as<Declaration>().init &&
        s->as<Declaration>().init->kind == NodeKind::struct_literal) {
      const Declaration& d = s->as<Declaration>();
      const std::string type = map_type_name(d.type);
      const std::string name = declare_local(context, d.type, d.name);
      out += pad + type + " " + name + " = (" + type + ")0;\n";
      for (const auto& [field, value] : d.init->as<StructLiteral>().fields)
        out += pad + name + "." + field + " = " +
               (value ? emit_node(context, *value) : std::string(kUnsupported)) + ";\n";
      continue;
    }
    out.append(pad).append(statement_text(*s, emit_node(context, *s))).push_back('\n');
  }
  --context.indent;
  out += indentation(context.indent) + "}";
  return out;
}

std::string write_declaration(EmitContext& context, const Declaration& d) {
  const std::string name = declare_local(context, d.type, d.name);
  const std::string type = map_type_name(d.type);
  const std::string array = d.array_size ? "[" + emit_node(context, *d.array_size) + "]" : "";
  if (has_shared_meta(d.metas)) {
    context.declarations += "groupshared " + type + " " + name + array + ";\n";
    return {};
  }
  std::string out = type + " " + name + array;
  if (d.init) {
    if (d.init->kind == NodeKind::struct_literal) out += " = (" + type + ")0";
    else out += " = " + emit_node(context, *d.init);
  }
  return out + ";";
}

std::string write_identifier(const EmitContext& context, const std::string& name) {
  auto renamed = context.local_renames.find(name);
  if (renamed != context.local_renames.end()) return renamed->second;
  if (name == "gl_FragCoord") return "_gl_frag_coord";
  if (name == "gl_FrontFacing") return "_gl_front_facing";
  if (name == "instance_index" || name == "gl_InstanceIndex") return "_instance_index";
  if (name == "vertex_index" || name == "gl_VertexIndex") return "_vertex_index";
  return safe_name(map_type_name(name));
}

// A unary operand that is itself unary, an update or a negative literal keeps its
// own parentheses: "-(-x)" must not read "--x".
bool needs_unary_parens(const Node& operand) {
  switch (operand.kind) {
    case NodeKind::unary_expression:
    case NodeKind::update_expression: return true;
    case NodeKind::integer_literal: return operand.as<int32_t>() < 0;
    case NodeKind::float_literal: return std::signbit(operand.as<float>());
    case NodeKind::double_literal: return std::signbit(operand.as<double>());
    default: return false;
  }
}

// The dotted path of a member chain that ends at an identifier ("input.frame.time"),
// or empty.
std::string member_path(const Node& node) {
  if (node.kind == NodeKind::identifier) return node.as<std::string>();
  if (node.kind != NodeKind::member_expression) return {};
  const Member& m = node.as<Member>();
  if (!m.object) return {};
  std::string base = member_path(*m.object);
  return base.empty() ? base : base + "." + m.member;
}

// The system values of a compute stage ("stage.global_id" and the like), or empty.
std::string compute_builtin(const EmitContext& context, std::string_view member) {
  if (member == "group_id") return "_group_id";
  if (member == "local_id") return "_local_id";
  if (member == "global_id") return "_global_id";
  if (member == "local_index") return "_local_index";
  if (member == "group_count") return "SPIRV_Cross_NumWorkgroups_count";
  if (member == "group_size")
    return "uint3(" + context.numthreads[0] + ", " + context.numthreads[1] + ", " + context.numthreads[2] + ")";
  return {};
}

std::string write_member(EmitContext& context, const Member& m) {
  if (!m.object) return kUnsupported;
  if (m.object->kind == NodeKind::identifier && m.object->as<std::string>() == "stage" && context.stage == "compute") {
    std::string builtin = compute_builtin(context, m.member);
    if (!builtin.empty()) return builtin;
  }
  const std::string base = member_path(*m.object);
  if (!base.empty()) {
    auto rewrite = context.member_rewrites.find(base + "." + m.member);
    if (rewrite != context.member_rewrites.end()) return rewrite->second.text;
  }
  return emit_node(context, *m.object) + "." + m.member;
}

std::string write_arguments(EmitContext& context, const NodeList& arguments) {
  std::string out;
  for (const NodePtr& a : arguments) {
    if (!out.empty()) out += ", ";
    out += a ? emit_node(context, *a) : std::string(kUnsupported);
  }
  return out;
}

}  // namespace

std::string indentation(int32_t count) { return std::string(static_cast<size_t>(count > 0 ? count : 0) * 4, ' '); }

std::string emit_node(EmitContext& context, const Node& node) {
  switch (node.kind) {
    case NodeKind::block: return write_block(context, node.as<Block>());
    case NodeKind::return_statement: {
      const ReturnStatement& r = node.as<ReturnStatement>();
      if (!r.value) return context.returns_output ? "return output;" : "return;";
      return "return " + emit_node(context, *r.value) + ";";
    }
    case NodeKind::if_statement: {
      const IfStatement& s = node.as<IfStatement>();
      std::string out = "if (" + strip_parens(s.condition ? emit_node(context, *s.condition) : "") + ") ";
      out += s.consequence ? emit_node(context, *s.consequence) : "{}";
      if (s.alternative) out.append(" else ").append(emit_node(context, *s.alternative));
      return out;
    }
    case NodeKind::while_statement: {
      const WhileStatement& s = node.as<WhileStatement>();
      // The condition first: nothing the body declares is in scope there.
      std::string condition = strip_parens(s.condition ? emit_node(context, *s.condition) : "");
      return concat({"while (", condition, ") ", s.body ? emit_node(context, *s.body) : "{}"});
    }
    case NodeKind::for_statement: {
      const ForStatement& s = node.as<ForStatement>();
      LocalScope scope(context);  // a local of the init lives in the loop only
      std::string init = s.init ? emit_node(context, *s.init) : "";
      if (!init.empty() && init.back() == ';') init.pop_back();
      std::string condition = s.condition ? strip_parens(emit_node(context, *s.condition)) : "";
      std::string update = s.update ? emit_node(context, *s.update) : "";
      std::string body = s.body ? emit_node(context, *s.body) : "{}";
      return concat({"for (", init, "; ", condition, "; ", update, ") ", body});
    }
    case NodeKind::declaration: return write_declaration(context, node.as<Declaration>());
    case NodeKind::assignment_expression: {
      const Assignment& a = node.as<Assignment>();
      std::string right = a.right ? emit_node(context, *a.right) : kUnsupported;
      std::string left = a.left ? emit_node(context, *a.left) : kUnsupported;
      return concat({left, " ", kAssignOpText[static_cast<int>(a.op)], " ", right});
    }
    case NodeKind::binary_expression: {
      const Binary& b = node.as<Binary>();
      std::string left = b.left ? emit_node(context, *b.left) : kUnsupported;
      std::string right = b.right ? emit_node(context, *b.right) : kUnsupported;
      if (b.op == BinaryOp::mul && b.left && is_matrix_type(expression_type(context, *b.left)))
        return concat({"mul(", left, ", ", right, ")"});
      if (b.op == BinaryOp::eq) return concat({"(all(", left, " == ", right, "))"});
      if (b.op == BinaryOp::ne) return concat({"(any(", left, " != ", right, "))"});
      return concat({"(", left, " ", kBinaryOpText[static_cast<int>(b.op)], " ", right, ")"});
    }
    case NodeKind::ternary_expression: {
      const Ternary& t = node.as<Ternary>();
      std::string otherwise = t.alternative ? emit_node(context, *t.alternative) : kUnsupported;
      std::string then = t.consequence ? emit_node(context, *t.consequence) : kUnsupported;
      std::string condition = t.condition ? emit_node(context, *t.condition) : kUnsupported;
      return concat({"(", condition, " ? ", then, " : ", otherwise, ")"});
    }
    case NodeKind::unary_expression: {
      const Unary& u = node.as<Unary>();
      if (!u.operand) return kUnsupported;
      std::string operand = emit_node(context, *u.operand);
      if (needs_unary_parens(*u.operand)) operand = "(" + operand + ")";
      return kUnaryOpText[static_cast<int>(u.op)] + operand;
    }
    case NodeKind::update_expression: {
      const Update& u = node.as<Update>();
      if (!u.operand) return kUnsupported;
      const char* op = u.increment ? "++" : "--";
      std::string operand = emit_node(context, *u.operand);
      return u.postfix ? operand + op : op + operand;
    }
    case NodeKind::call_expression: {
      const Call& c = node.as<Call>();
      if (!c.callee) return kUnsupported;
      return emit_node(context, *c.callee) + "(" + write_arguments(context, c.arguments) + ")";
    }
    case NodeKind::index_expression: {
      const Index& i = node.as<Index>();
      if (!i.object) return kUnsupported;
      std::string out = emit_node(context, *i.object);
      for (const NodePtr& index : i.indices) out += "[" + (index ? emit_node(context, *index) : kUnsupported) + "]";
      return out;
    }
    case NodeKind::member_expression: return write_member(context, node.as<Member>());
    case NodeKind::identifier: return write_identifier(context, node.as<std::string>());
    case NodeKind::integer_literal: return std::to_string(node.as<int32_t>());
    case NodeKind::uint_literal: return std::to_string(node.as<uint32_t>()) + "u";
    case NodeKind::float_literal: return format_float_literal(shortest_float_text(node.as<float>()));
    case NodeKind::double_literal: return format_float_literal(shortest_double_text(node.as<double>()));
    case NodeKind::boolean_literal: return node.as<bool>() ? "true" : "false";
    case NodeKind::nan_literal: return "(0.0/0.0)";
    default: return kUnsupported;
  }
}

void emit_struct_declarations(EmitContext& context) {
  if (!context.module) return;
  for (const NodePtr& d : *context.module) {
    if (!d || d->kind != NodeKind::struct_def) continue;
    const StructDef& s = d->as<StructDef>();
    context.declarations += "struct " + s.name + " {\n";
    for (const NodePtr& f : s.fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& v = f->as<Variable>();
      // HLSL structs hold sized arrays only.
      const std::string array = v.array_size > 0 ? "[" + std::to_string(v.array_size) + "]" : "";
      context.declarations += "  " + map_type_name(v.type) + " " + v.name + array + ";\n";
    }
    context.declarations += "};\n\n";
  }
}

std::string expression_type(const EmitContext& context, const Node& node) {
  if (!node.type.empty()) return node.type;
  if (node.kind == NodeKind::identifier) {
    const std::string written = write_identifier(context, node.as<std::string>());
    auto found = context.symbols.find(written);
    if (found != context.symbols.end()) return found->second;
    return {};
  }
  const std::string path = member_path(node);
  if (!path.empty()) {
    auto rewrite = context.member_rewrites.find(path);
    if (rewrite != context.member_rewrites.end()) return rewrite->second.type;
  }
  return {};
}

std::string entry_body(EmitContext& context, std::string_view output_struct, std::string_view prologue,
                       const Node* body) {
  if (!body) return "{}";
  LocalScope scope(context);
  struct Lowered {
    EmitContext& c;
    ~Lowered() {
      c.indent = 0;
      c.returns_output = false;
    }
  } lowered{context};
  context.indent = 1;
  context.returns_output = true;
  const std::string type(output_struct);
  std::string out = "{\n    " + type + " output = (" + type + ")0;\n";
  out += prologue;
  for (const NodePtr& s : body->as<Block>().statements)
    if (s) out.append(indentation(context.indent)).append(statement_text(*s, emit_node(context, *s))).push_back('\n');
  out += "    return output;\n}";
  return out;
}

}  // namespace emslc::hlsl
