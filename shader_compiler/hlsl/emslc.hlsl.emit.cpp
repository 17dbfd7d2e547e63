// The HLSL statement and expression writer, member paths and the stage's
// built-ins, the type helpers, the module's structs and the vertex or fragment
// entry body.

#include "shader_compiler/hlsl/emslc.hlsl.emit.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"
#include "shader_compiler/sema/emslc.check.h"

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
        out += pad + "_ret." + safe_name(field) + " = " + (value ? emit_node(context, *value) : std::string(kUnsupported)) +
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
        out += pad + name + "." + safe_name(field) + " = " +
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
    context.shared_names.insert(name);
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
  // A type name's HLSL spelling, else the safe name (map_type_name escapes once already).
  std::string t = map_type_name(name);
  return t == name ? safe_name(name) : t;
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

// A path the writer cannot place: a comment naming it and an undeclared name
// built from it, so that the check fails and its message shows the path.
std::string hlsl_unresolved(std::string_view what, std::string_view path) {
  std::string name = "vn_" + std::string(what) + "_";
  for (char c : path) name += c == '.' ? '_' : c;
  return "/* " + std::string(what) + " " + std::string(path) + " */ " + name;
}

std::string write_member(EmitContext& context, const Node& node) {
  const Member& m = node.as<Member>();
  if (!m.object) return kUnsupported;
  auto [root, members] = member_path(&node);
  if (!root.empty()) {
    if (root == "stage" && members.size() == 1) return stage_member(context, members[0]);
    if ((root == "in" || root == "out") && members.size() == 1) return interface_member(root, members[0]);
    if (root == "input" && members.size() == 2) return input_field(context, members[0], members[1]);
    if (root == "input" && members.size() == 1) {
      auto rewrite = context.member_rewrites.find(members[0]);
      if (rewrite != context.member_rewrites.end()) return rewrite->second.text;
    }
    auto rewrite = context.member_rewrites.find(root + "." + members[0]);
    if (rewrite != context.member_rewrites.end()) {
      std::string out = rewrite->second.text;
      for (size_t i = 1; i < members.size(); ++i) out.append(".").append(safe_name(members[i]));
      return out;
    }
  }
  // A struct field under its HLSL spelling; swizzles are never reserved and pass unchanged.
  return emit_node(context, *m.object) + "." + safe_name(m.member);
}

std::string write_index(EmitContext& context, const Index& i) {
  if (!i.object) return kUnsupported;
  auto brackets = [&] {
    std::string out;
    for (const NodePtr& index : i.indices) out += "[" + (index ? emit_node(context, *index) : kUnsupported) + "]";
    return out;
  };
  if (i.object->kind == NodeKind::member_expression) {
    auto [root, members] = member_path(i.object.get());
    if (root == "input" && members.size() == 2) {
      auto rewrite = context.member_rewrites.find(members[0] + "." + members[1]);
      if (rewrite != context.member_rewrites.end() && !rewrite->second.indexed_text.empty())
        return fill_template(rewrite->second.indexed_text, brackets());
    }
    // input.B[k].F[j] of a block read through structured-buffer rows: the entry's row swizzle.
    const Member& m = i.object->as<Member>();
    if (root.empty() && m.object && m.object->kind == NodeKind::index_expression) {
      const Node* element = m.object->as<Index>().object.get();
      auto [block_root, block] = member_path(element);
      if (element && element->kind == NodeKind::member_expression && block_root == "input" && block.size() == 1) {
        auto rewrite = context.member_rewrites.find(block[0] + "." + m.member);
        if (rewrite != context.member_rewrites.end() && !rewrite->second.row_swizzle.empty())
          return emit_node(context, *i.object) + brackets() + rewrite->second.row_swizzle;
      }
    }
    if (root == "stage" && members.size() == 1 && members[0] == "color" && i.indices.size() == 1 && i.indices[0]) {
      const Node& n = *i.indices[0];
      if (n.kind == NodeKind::integer_literal && n.as<int32_t>() >= 0)
        return "output.color" + std::to_string(n.as<int32_t>());
      if (n.kind == NodeKind::uint_literal) return "output.color" + std::to_string(n.as<uint32_t>());
    }
  }
  return emit_node(context, *i.object) + brackets();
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
    case NodeKind::call_expression: return emit_call(context, node);
    case NodeKind::index_expression: return write_index(context, node.as<Index>());
    case NodeKind::member_expression: return write_member(context, node);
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
    context.declarations += "struct " + map_type_name(s.name) + " {\n";
    for (const NodePtr& f : s.fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& v = f->as<Variable>();
      // HLSL structs hold sized arrays only.
      const std::string array = v.array_size > 0 ? "[" + std::to_string(v.array_size) + "]" : "";
      context.declarations += "  " + map_type_name(v.type) + " " + safe_name(v.name) + array + ";\n";
    }
    context.declarations += "};\n\n";
  }
}

std::string expression_type(const EmitContext& context, const Node& node) {
  if (!node.type.empty()) return node.type;
  switch (node.kind) {
    case NodeKind::member_expression: {
      auto [root, members] = member_path(&node);
      std::string key;
      if (root == "input" && members.size() == 2) key = members[0] + "." + members[1];
      else if (members.size() == 1) key = root + "." + members[0];
      else return {};
      auto rewrite = context.member_rewrites.find(key);
      return rewrite == context.member_rewrites.end() ? std::string() : rewrite->second.type;
    }
    case NodeKind::identifier: {
      auto found = context.symbols.find(write_identifier(context, node.as<std::string>()));
      return found == context.symbols.end() ? std::string() : found->second;
    }
    case NodeKind::call_expression: {
      const Call& c = node.as<Call>();
      if (!c.callee || c.callee->kind != NodeKind::identifier) return {};
      const std::string& name = c.callee->as<std::string>();
      if (name == "mat2" || name == "float2x2") return "float2x2";
      if (name == "mat3" || name == "float3x3") return "float3x3";
      if (name == "mat4" || name == "float4x4") return "float4x4";
      if (name == "transpose" || name == "inverse")
        return !c.arguments.empty() && c.arguments[0] ? expression_type(context, *c.arguments[0]) : std::string();
      if (!context.module) return {};
      const FunctionDefinition* f = find_function(context.module->begin(), context.module->end(), name);
      return f ? f->return_type : std::string();
    }
    case NodeKind::binary_expression: {
      const Binary& b = node.as<Binary>();
      if (b.op != BinaryOp::mul || !b.left) return {};
      std::string left = expression_type(context, *b.left);
      return is_matrix_type(left) ? left : std::string();
    }
    default: return {};
  }
}

std::string texture_type(const EmitContext& context, const Node& node) {
  if (node.type.size() > 4 && node.type.find("image") != std::string::npos) return node.type;
  auto resource = [&](const std::string& key) -> const MemberRewrite* {
    auto found = context.member_rewrites.find(key);
    return found != context.member_rewrites.end() && found->second.is_resource ? &found->second : nullptr;
  };
  if (node.kind == NodeKind::identifier) {
    const std::string& name = node.as<std::string>();
    const MemberRewrite* first = nullptr;
    for (const auto& [key, rewrite] : context.member_rewrites)
      if (rewrite.is_resource && rewrite.text == name && (!first || rewrite.order < first->order)) first = &rewrite;
    return first ? first->type : std::string();
  }
  if (node.kind != NodeKind::member_expression) return {};
  auto [root, members] = member_path(&node);
  for (size_t i = 0; i + 1 < members.size(); ++i)
    if (const MemberRewrite* r = resource(members[i] + "." + members[i + 1])) return r->type;
  if (!root.empty())
    if (const MemberRewrite* r = resource(root + "." + members.back())) return r->type;
  return {};
}

bool has_swizzle(const Node& node) {
  switch (node.kind) {
    case NodeKind::binary_expression: {
      const Binary& b = node.as<Binary>();
      return (b.left && has_swizzle(*b.left)) || (b.right && has_swizzle(*b.right));
    }
    case NodeKind::unary_expression: {
      const Unary& u = node.as<Unary>();
      return u.operand && has_swizzle(*u.operand);
    }
    case NodeKind::member_expression: {
      const Member& m = node.as<Member>();
      if (m.member.size() >= 2 && m.member.find_first_not_of("xyzwrgba") == std::string::npos) return true;
      return m.object && has_swizzle(*m.object);
    }
    default: return false;
  }
}

void set_rewrite(EmitContext& context, const std::string& key, MemberRewrite rewrite) {
  auto found = context.member_rewrites.find(key);
  if (found != context.member_rewrites.end()) {
    rewrite.order = found->second.order;
    found->second = std::move(rewrite);
    return;
  }
  rewrite.order = context.rewrites_set++;
  context.member_rewrites.emplace(key, std::move(rewrite));
}

std::string instance_data_index(EmitContext& context) {
  if (context.stage == "compute" || context.stage == "fx") return "0";
  if (context.stage != "vertex") {
    context.reads_instance = true;
    return "_instance.y";
  }
  return context.implicit_instance_map ? "vn_instance_data_index" : "_instance_index";
}

std::string stage_member(EmitContext& context, std::string_view member) {
  if (context.stage == "vertex") {
    if (member == "pos") return "output._sv_pos";
    if (member == "vertex_index") return "_vertex_index";
    if (member == "instance_index") return "_instance_index";
    if (member == "instance_data_index") return instance_data_index(context);
  } else if (context.stage == "fragment") {
    if (member == "frag_depth") return "output.depth";
    if (member == "frag_coord") return "_gl_frag_coord";
    if (member == "front_facing") return "_gl_front_facing";
    if (member == "instance_data_index") return instance_data_index(context);
    if (member == "instance_index") {
      context.reads_instance = true;
      return "_instance.x";
    }
  } else if (context.stage == "compute") {
    if (member == "group_id") return "_group_id";
    if (member == "local_id") return "_local_id";
    if (member == "global_id") return "_global_id";
    if (member == "local_index") return "_local_index";
    if (member == "group_count") return "SPIRV_Cross_NumWorkgroups_count";
    if (member == "group_size")
      return "uint3(" + context.numthreads[0] + ", " + context.numthreads[1] + ", " + context.numthreads[2] + ")";
  }
  return hlsl_unresolved("unknown", "stage." + std::string(member));
}

std::string interface_member(std::string_view root, std::string_view member) {
  if (root == "out") return "output." + stage_field_name(member);
  if (root == "in") return "input." + stage_field_name(member);
  return hlsl_unresolved("unresolved", std::string(root) + "." + std::string(member));
}

std::string input_field(const EmitContext& context, std::string_view block, std::string_view field) {
  std::string key = std::string(block) + "." + std::string(field);
  auto rewrite = context.member_rewrites.find(key);
  if (rewrite != context.member_rewrites.end()) return rewrite->second.text;
  return hlsl_unresolved("unresolved", "input." + key);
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
