// GLSL statements and expressions, function definitions, and the helpers they
// share. Children are emitted in a fixed order (the right operand before the
// left, a loop's body before its condition) because emission appends colour
// outputs, shared variables and gather helpers to the context as it goes.

#include "shader_compiler/glsl/emslc.glsl.emit.h"

#include <cmath>
#include <cstdlib>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.metas.h"

namespace emslc::glsl {
namespace {

constexpr const char* kUnsupported = "/* unsupported node */";
// Nested structs deeper than this are written as a plain zero constructor; only
// a struct that contains itself gets there.
constexpr int kMaxZeroDepth = 32;

const NodeList& declarations_of(const EmitContext& context) {
  static const NodeList none;
  return context.module ? *context.module : none;
}

std::string zero_of(const NodeList& declarations, std::string_view type, int depth);

std::string struct_zero_list(const NodeList& declarations, const StructDef* s, int depth) {
  std::string out;
  if (!s) return out;
  for (const NodePtr& f : s->fields) {
    if (!f || f->kind != NodeKind::variable) continue;
    const Variable& v = f->as<Variable>();
    if (!out.empty()) out += ", ";
    std::string element = zero_of(declarations, v.type, depth + 1);
    if (v.array_size > 0) {
      out += type_name(v.type) + "[" + std::to_string(v.array_size) + "](";
      for (int32_t i = 0; i < v.array_size; ++i) out += (i ? ", " : "") + element;
      out += ")";
    } else {
      out += element;
    }
  }
  return out;
}

std::string zero_of(const NodeList& declarations, std::string_view type, int depth) {
  const StructDef* s = find_struct(declarations, type);
  if (!s || depth > kMaxZeroDepth) return zero_value(type);
  return type_name(type) + "(" + struct_zero_list(declarations, s, depth) + ")";
}

// The zero list of the struct a literal names: its fields' zero values.
std::string zero_list(const EmitContext& context, std::string_view struct_name) {
  const NodeList& declarations = declarations_of(context);
  return struct_zero_list(declarations, find_struct(declarations, struct_name), 0);
}

template <class F>
std::string float_text(F value, std::string (*shortest)(F)) {
  if (std::isnan(value)) return "(0.0/0.0)";
  if (std::isinf(value)) return value < 0 ? "(-1.0/0.0)" : "(1.0/0.0)";
  return format_float_literal(shortest(value));
}

std::string emit_block(EmitContext& context, const Block& block) {
  const int32_t depth = context.depth;
  const std::string pad = indentation(depth + 1);
  std::string out = "{\n";
  context.depth = depth + 1;
  for (const NodePtr& s : block.statements) {
    if (!s) continue;
    if (s->kind == NodeKind::return_statement && s->as<ReturnStatement>().value &&
        s->as<ReturnStatement>().value->kind == NodeKind::struct_literal) {
      const StructLiteral& l = s->as<ReturnStatement>().value->as<StructLiteral>();
      const std::string t = type_name(l.type_name);
      out += pad + t + " _ret = " + t + "(" + zero_list(context, l.type_name) + ");\n";
      for (const auto& [field, value] : l.fields)
        out += pad + "_ret." + safe_name(field) + " = " + (value ? emit_node(context, *value) : std::string()) + ";\n";
      out += pad + "return _ret;\n";
      continue;
    }
    if (s->kind == NodeKind::declaration && s->as<Declaration>().init &&
        s->as<Declaration>().init->kind == NodeKind::struct_literal) {
      const Declaration& d = s->as<Declaration>();
      const StructLiteral& l = d.init->as<StructLiteral>();
      const std::string t = type_name(d.type);
      const std::string n = safe_name(d.name);
      out += pad + t + " " + n + " = " + t + "(" + zero_list(context, l.type_name) + ");\n";
      for (const auto& [field, value] : l.fields)
        out += pad + n + "." + safe_name(field) + " = " + (value ? emit_node(context, *value) : std::string()) + ";\n";
      continue;
    }
    std::string e = emit_node(context, *s);
    const bool compound = s->kind == NodeKind::block || s->kind == NodeKind::if_statement ||
                          s->kind == NodeKind::while_statement || s->kind == NodeKind::for_statement;
    if (!compound && (e.empty() || (e.back() != ';' && e.back() != '}'))) e += ';';
    out += pad + e + "\n";
  }
  context.depth = depth;
  out += indentation(depth) + "}";
  return out;
}

std::string emit_declaration(EmitContext& context, const Declaration& d, const NodeList& metas) {
  std::string out = type_name(d.type) + " " + safe_name(d.name);
  if (d.array_size) out += "[" + emit_node(context, *d.array_size) + "]";
  if (d.init) {
    if (d.init->kind == NodeKind::struct_literal)
      out += " = " + type_name(d.type) + "(" + zero_list(context, d.init->as<StructLiteral>().type_name) + ")";
    else
      out += " = " + emit_node(context, *d.init);
  }
  out += ';';
  if (has_meta(metas, "shared")) {
    context.shared_globals += "shared " + out + "\n\n";
    return {};
  }
  return out;
}

std::string join_arguments(EmitContext& context, const NodeList& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    if (args[i]) out += emit_node(context, *args[i]);
  }
  return out;
}

// A call of a module function taking input blocks: a plain block travels as its opaque
// members only; a storage or instanced block as itself followed by its opaque members,
// as the function's parameter list declares them.
std::string emit_block_call(EmitContext& context, const std::string& callee, const FunctionDefinition& f,
                            const NodeList& args) {
  const NodeList& declarations = declarations_of(context);
  std::string out = callee + "(";
  bool separator = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string text = args[i] ? emit_node(context, *args[i]) : std::string();
    const Node* p = i < f.parameters.size() ? f.parameters[i].get() : nullptr;
    const std::string type = p && p->kind == NodeKind::variable ? p->as<Variable>().type : std::string();
    const bool uniform = is_uniform_block(declarations, type);
    if (!uniform) {
      if (separator) out += ", ";
      out += text;
      separator = true;
    }
    const InputBlock* block = find_input_block(declarations, type);
    if (!block) continue;
    std::string base = text;
    if (args[i]) {
      auto path = member_path(args[i].get());
      if (path.first == "input" && path.second.size() == 1) base = path.second[0];
    }
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable || !is_image_type(m->as<Variable>().type)) continue;
      if (separator) out += ", ";
      out += base + "_" + m->as<Variable>().name;
      separator = true;
    }
  }
  return out + ")";
}

std::string emit_gather(EmitContext& context, const Node& call) {
  const NodeList& args = call.as<Call>().arguments;
  std::string image = args[0] ? emit_node(context, *args[0]) : std::string();
  std::string coordinates = args[1] ? emit_node(context, *args[1]) : std::string();
  const int32_t component = gather_component(call);
  const std::string type = args[0] ? expression_type(context, *args[0]) : std::string();
  if (!has_native_gather(context.target.version, context.target.es) && (type == "image2D" || type == "image2DArray"))
    return gather_helper(context, type, component) + "(" + image + ", " + coordinates + ")";
  return "textureGather(" + image + ", " + coordinates + ", " + std::to_string(component) + ")";
}

bool has_native_bit_operations(const Target& t) {
  return t.vulkan || (t.es && t.version >= 310) || (!t.es && t.version >= 400);
}

std::string emit_call(EmitContext& context, const Node& node) {
  const Call& call = node.as<Call>();
  const NodeList& args = call.arguments;
  const size_t n = args.size();
  std::string callee = call.callee ? emit_node(context, *call.callee) : std::string();
  if (call.callee && call.callee->kind == NodeKind::identifier) {
    const std::string& name = call.callee->as<std::string>();
    if (const char* renamed = glsl_intrinsic_name(name)) callee = renamed;
    if (name == "barrier" && n == 0) return "memoryBarrierShared(); barrier()";
    if (has_native_bit_operations(context.target)) {
      if (name == "bit_extract" && n == 3) callee = "bitfieldExtract";
      else if (name == "bit_insert" && n == 4) callee = "bitfieldInsert";
      else if (name == "bit_reverse" && n == 1) callee = "bitfieldReverse";
    }
    if (name == "textureGather" && n >= 2) return emit_gather(context, node);
    if (name == "textureSize" && n >= 2 && args[0] && is_storage_image_type(expression_type(context, *args[0])))
      return "imageSize(" + emit_node(context, *args[0]) + ")";
    if (name == "textureCompare" && n >= 3 && args[0] && args[1] && args[2]) {
      const std::string type = expression_type(context, *args[0]);
      std::string out = "texture(" + emit_node(context, *args[0]);
      out += type == "image2DShadow" ? ", vec3(" : ", vec4(";
      out += emit_node(context, *args[1]);
      out += ", " + emit_node(context, *args[2]) + "))";
      return out;
    }
    const NodeList& declarations = declarations_of(context);
    const std::shared_ptr<const FunctionsByName> functions = module_functions(declarations);
    const auto named = functions->find(name);
    for (const Node* d : named == functions->end() ? std::vector<const Node*>() : named->second) {
      const FunctionDefinition& f = d->as<FunctionDefinition>();
      if (f.parameters.size() != n) continue;
      for (const NodePtr& p : f.parameters)
        if (p && p->kind == NodeKind::variable && find_input_block(declarations, p->as<Variable>().type))
          return emit_block_call(context, callee, f, args);
      break;
    }
  }
  return callee + "(" + join_arguments(context, args) + ")";
}

std::string index_text(EmitContext& context, const NodeList& indices) {
  std::string out;
  for (const NodePtr& i : indices) out += "[" + (i ? emit_node(context, *i) : std::string()) + "]";
  return out;
}

std::string emit_index(EmitContext& context, const Node& node) {
  const Index& index = node.as<Index>();
  const Node* object = index.object.get();
  if (object && object->kind == NodeKind::member_expression) {
    auto path = member_path(object);
    if (path.first == "input" && path.second.size() == 2) {
      auto e = context.substitutions.find(path.second[0] + "." + path.second[1]);
      if (e != context.substitutions.end() && !e->second.index_template.empty())
        return fill_template(e->second.index_template, index_text(context, index.indices));
    }
    const Member& m = object->as<Member>();
    if (m.object && m.object->kind == NodeKind::identifier && m.object->as<std::string>() == "stage" &&
        m.member == "color" && index.indices.size() == 1) {
      const Node* i = index.indices[0].get();
      int64_t location = -1;
      if (i && i->kind == NodeKind::integer_literal) location = i->as<int32_t>();
      else if (i && i->kind == NodeKind::uint_literal) location = i->as<uint32_t>();
      // Any other index cannot pick an output at compile time: the comment leaves the
      // expression out, so the compile fails here instead of writing a wrong location.
      if (location < 0) return "/* stage.color index must be a non-negative integer literal */";
      const std::string name = "f_out_color" + std::to_string(location);
      if (context.color_locations.insert(static_cast<uint32_t>(location)).second)
        context.globals += "layout(location = " + std::to_string(location) + ") out vec4 " + name + ";\n";
      return name;
    }
  }
  std::string text = object ? emit_node(context, *object) : std::string();
  return text + index_text(context, index.indices);
}

std::string emit_member(EmitContext& context, const Node& node) {
  const Member& m = node.as<Member>();
  auto path = member_path(&node);
  const std::string& base = path.first;
  const std::vector<std::string>& members = path.second;
  if (!base.empty()) {
    if ((base == "stage" || base == "in" || base == "out") && members.size() == 1)
      return stage_reference(context, base, members[0]);
    if (base == "input" && members.size() == 2) return input_reference(context, members[0], members[1]);
    if (base == "input" && members.size() == 1) {
      auto e = context.substitutions.find(members[0]);
      if (e != context.substitutions.end() && !e->second.replacement.empty()) return e->second.replacement;
      return members[0];
    }
    auto e = context.substitutions.find(base + "." + members[0]);
    if (e != context.substitutions.end()) {
      std::string out = e->second.prefix + (e->second.resource ? "_" : ".") + e->second.field;
      for (size_t i = 1; i < members.size(); ++i) out += "." + safe_name(members[i]);
      return out;
    }
  }
  if (m.object && m.object->kind == NodeKind::index_expression) {
    const Index& index = m.object->as<Index>();
    auto inner = member_path(index.object.get());
    if (inner.first == "input" && inner.second.size() == 1) {
      auto e = context.substitutions.find(inner.second[0] + "." + m.member);
      if (e != context.substitutions.end()) {
        std::string q = index_text(context, index.indices);
        if (e->second.resource) return e->second.prefix + "_" + e->second.field;
        return e->second.prefix + q + "." + e->second.field;
      }
    }
  }
  // A struct field under its GLSL spelling; swizzles are never reserved and pass unchanged.
  std::string object = m.object ? emit_node(context, *m.object) : std::string();
  return object + "." + safe_name(m.member);
}

}  // namespace

Target parse_target(std::string_view name) {
  Target t;
  size_t dot = name.find('.');
  if (name.empty() || dot == std::string_view::npos) return t;
  std::string_view rest = name.substr(dot + 1);
  size_t second = rest.find('.');
  std::string version(rest.substr(0, second));
  t.version = std::atoi(version.c_str());
  if (second != std::string_view::npos) {
    std::string_view suffix = rest.substr(second + 1);
    t.vulkan = suffix == "vulkan";
    t.es = suffix == "es";
  }
  return t;
}

std::string emit_node(EmitContext& context, const Node& node) {
  switch (node.kind) {
    case NodeKind::block: return emit_block(context, node.as<Block>());
    case NodeKind::return_statement: {
      const NodePtr& v = node.as<ReturnStatement>().value;
      return v ? "return " + emit_node(context, *v) + ";" : "return;";
    }
    case NodeKind::if_statement: {
      const IfStatement& s = node.as<IfStatement>();
      std::string out = "if (" + strip_parens(s.condition ? emit_node(context, *s.condition) : std::string()) + ") ";
      out += s.consequence ? emit_node(context, *s.consequence) : std::string();
      if (s.alternative) out += " else " + emit_node(context, *s.alternative);
      return out;
    }
    case NodeKind::while_statement: {
      const WhileStatement& s = node.as<WhileStatement>();
      std::string body = s.body ? emit_node(context, *s.body) : std::string();
      std::string condition = s.condition ? emit_node(context, *s.condition) : std::string();
      return "while (" + strip_parens(condition) + ") " + body;
    }
    case NodeKind::for_statement: {
      const ForStatement& s = node.as<ForStatement>();
      std::string init = s.init ? emit_node(context, *s.init) : std::string();
      if (!init.empty() && init.back() == ';') init.pop_back();
      std::string body = s.body ? emit_node(context, *s.body) : std::string();
      std::string update = s.update ? emit_node(context, *s.update) : std::string();
      std::string condition = s.condition ? emit_node(context, *s.condition) : std::string();
      return "for (" + init + "; " + strip_parens(condition) + "; " + update + ") " + body;
    }
    case NodeKind::declaration: return emit_declaration(context, node.as<Declaration>(), node.as<Declaration>().metas);
    case NodeKind::assignment_expression: {
      const Assignment& a = node.as<Assignment>();
      std::string right = a.right ? emit_node(context, *a.right) : std::string();
      std::string left = a.left ? emit_node(context, *a.left) : std::string();
      return left + " " + kAssignOpText[static_cast<int>(a.op)] + " " + right;
    }
    case NodeKind::binary_expression: {
      const Binary& b = node.as<Binary>();
      std::string right = b.right ? emit_node(context, *b.right) : std::string();
      std::string left = b.left ? emit_node(context, *b.left) : std::string();
      return "(" + left + " " + kBinaryOpText[static_cast<int>(b.op)] + " " + right + ")";
    }
    case NodeKind::ternary_expression: {
      const Ternary& t = node.as<Ternary>();
      std::string no = t.alternative ? emit_node(context, *t.alternative) : std::string();
      std::string yes = t.consequence ? emit_node(context, *t.consequence) : std::string();
      std::string condition = t.condition ? emit_node(context, *t.condition) : std::string();
      return "(" + condition + " ? " + yes + " : " + no + ")";
    }
    case NodeKind::unary_expression: {
      const Unary& u = node.as<Unary>();
      std::string operand = u.operand ? emit_node(context, *u.operand) : std::string();
      if (u.operand && needs_parens_under_unary(*u.operand)) operand = "(" + operand + ")";
      return kUnaryOpText[static_cast<int>(u.op)] + operand;
    }
    case NodeKind::update_expression: {
      const Update& u = node.as<Update>();
      std::string operand = u.operand ? emit_node(context, *u.operand) : std::string();
      const char* op = u.increment ? "++" : "--";
      return u.postfix ? operand + op : op + operand;
    }
    case NodeKind::call_expression: return emit_call(context, node);
    case NodeKind::index_expression: return emit_index(context, node);
    case NodeKind::member_expression: return emit_member(context, node);
    case NodeKind::identifier: {
      // A type name's GLSL spelling, else the safe name (type_name escapes once already).
      const std::string& name = node.as<std::string>();
      std::string t = type_name(name);
      return t == name ? safe_name(name) : t;
    }
    case NodeKind::integer_literal: return std::to_string(node.as<int32_t>());
    case NodeKind::uint_literal: return std::to_string(node.as<uint32_t>()) + "u";
    case NodeKind::float_literal: return float_text<float>(node.as<float>(), shortest_float_text);
    case NodeKind::double_literal: return float_text<double>(node.as<double>(), shortest_double_text);
    case NodeKind::boolean_literal: return node.as<bool>() ? "true" : "false";
    case NodeKind::nan_literal: return "(0.0/0.0)";
    default: return kUnsupported;
  }
}

std::string instance_index_expr(const EmitContext& context) {
  if (context.stage == "fx" || context.stage == "compute") return "0";
  if (context.stage != "vertex") return "f_in_instance.y";
  if (context.instance_map_active) return "vn_instance_data_index";
  return context.target.vulkan ? "gl_InstanceIndex" : "gl_InstanceID";
}

std::string stage_reference(const EmitContext& context, std::string_view object, std::string_view member) {
  if (object == "in") return context.stage == "fragment" ? varying_name(member) : "v_in_" + std::string(member);
  if (object == "out") return varying_name(member);
  const bool vulkan = context.target.vulkan;
  if (context.stage == "vertex") {
    if (member == "pos") return "gl_Position";
    if (member == "point_size") return "gl_PointSize";
    if (vulkan) {
      if (member == "vertex_index") return "gl_VertexIndex";
      if (member == "instance_index") return "gl_InstanceIndex";
    } else if (context.quad_rows) {
      // A quad list drawn as one: the vertex of its own quad, the quad's instance.
      if (member == "vertex_index") return "(vn_quad_rows != 0 ? (gl_VertexID & 3) : gl_VertexID)";
      if (member == "instance_index") return "int(vn_instance_index)";
    } else {
      if (member == "vertex_index") return "gl_VertexID";
      if (member == "instance_index") return "gl_InstanceID";
    }
    if (member == "instance_data_index") return instance_index_expr(context);
  } else if (context.stage == "fragment") {
    if (member == "frag_depth") return "gl_FragDepth";
    if (member == "instance_data_index") return instance_index_expr(context);
    if (member == "instance_index") return "f_in_instance.x";
    if (member == "frag_coord") return "gl_FragCoord";
    if (member == "front_facing") return "gl_FrontFacing";
  } else if (context.stage == "compute") {
    if (member == "group_count") return "gl_NumWorkGroups";
    if (member == "group_size") return "gl_WorkGroupSize";
    if (member == "group_id") return "gl_WorkGroupID";
    if (member == "global_id") return "gl_GlobalInvocationID";
    if (member == "local_id") return "gl_LocalInvocationID";
    if (member == "local_index") return "gl_LocalInvocationIndex";
  }
  return "/* unknown stage." + std::string(member) + " */";
}

std::string input_reference(const EmitContext& context, std::string_view block, std::string_view field) {
  std::string key = std::string(block) + "." + std::string(field);
  auto found = context.substitutions.find(key);
  if (found == context.substitutions.end()) return "/* unresolved input." + key + " */";
  const Substitution& e = found->second;
  if (!e.replacement.empty()) return e.replacement;
  if (e.resource) return e.prefix + "_" + e.field;
  if (e.indexed && !e.index.empty()) return e.prefix + "[" + e.index + "]." + e.field;
  return e.prefix + e.separator + e.field;
}

bool has_native_gather(int32_t version, bool es) { return es ? version >= 310 : version >= 400; }

std::string gather_helper(EmitContext& context, std::string_view image_type, int32_t component) {
  static constexpr const char* kChannels[4] = {"r", "g", "b", "a"};
  const bool array = image_type == "image2DArray";
  const int32_t c = component >= 0 && component < 4 ? component : 0;
  std::string name = std::string("_vn_textureGather_") + (array ? "arr_" : "") + std::to_string(c);
  if (!context.helper_names.insert(name).second) return name;
  std::string text = "vec4 " + name + "(";
  text += array ? "sampler2DArray t, vec3 uv" : "sampler2D t, vec2 uv";
  text += ") {\n  ivec2 sz = textureSize(t, 0).xy;\n  ivec2 b = ivec2(floor(uv.xy * vec2(sz) - 0.5));\n  return vec4(";
  static constexpr const char* kOffsets[4][2] = {{"0", "1"}, {"1", "1"}, {"1", "0"}, {"0", "0"}};
  for (int i = 0; i < 4; ++i) {
    if (i) text += ", ";
    std::string clamped =
        std::string("clamp(b + ivec2(") + kOffsets[i][0] + ", " + kOffsets[i][1] + "), ivec2(0), sz - ivec2(1))";
    if (array) text += "texelFetch(t, ivec3(" + clamped + ", int(uv.z)), 0)." + kChannels[c];
    else text += "texelFetch(t, " + clamped + ", 0)." + kChannels[c];
  }
  text += ");\n}\n\n";
  context.declarations += text;
  return name;
}

std::string expression_type(const EmitContext& context, const Node& node) {
  if (!node.type.empty()) return node.type;
  if (node.kind != NodeKind::member_expression) return {};
  auto path = member_path(&node);
  const std::vector<std::string>& m = path.second;
  for (size_t i = 1; i < m.size(); ++i) {
    auto e = context.substitutions.find(m[i - 1] + "." + m[i]);
    if (e != context.substitutions.end() && e->second.resource) return e->second.type;
  }
  if (!path.first.empty() && !m.empty()) {
    auto e = context.substitutions.find(path.first + "." + m.back());
    if (e != context.substitutions.end() && e->second.resource) return e->second.type;
  }
  return {};
}

const StructDef* find_struct(const NodeList& declarations, std::string_view name) {
  for (const Node* d : declarations_of_kind(declarations, NodeKind::struct_def))
    if (d->as<StructDef>().name == name) return &d->as<StructDef>();
  return nullptr;
}

std::string zero_value(std::string_view type) {
  std::string g = type_name(type);
  if (g == "int") return "0";
  if (g == "uint") return "0u";
  if (g == "bool") return "false";
  if (g == "float") return "0.0";
  if (g == "double") return "0.0lf";
  return g + "(0.0)";
}

std::string zero_value(const NodeList& declarations, std::string_view type) { return zero_of(declarations, type, 0); }

std::string indentation(int32_t depth) { return std::string(depth > 0 ? static_cast<size_t>(depth) * 2 : 0, ' '); }

std::string parameter_list(const NodeList& declarations, const NodeList& parameters) {
  std::string out;
  for (const NodePtr& p : parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    const std::string name = safe_name(v.name);
    if (!is_uniform_block(declarations, v.type)) {
      if (!out.empty()) out += ", ";
      if (v.is_ref) out += "inout ";
      out += type_name(v.type) + " " + name;
      if (v.array_size == -1) out += "[]";
      else if (v.array_size > 0) out += "[" + std::to_string(v.array_size) + "]";
    }
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable || !is_image_type(m->as<Variable>().type)) continue;
      const Variable& member = m->as<Variable>();
      if (!out.empty()) out += ", ";
      // An image array member travels whole, with its size.
      out += type_name(member.type) + " " + name + "_" + member.name;
      if (member.array_size > 0) out += "[" + std::to_string(member.array_size) + "]";
    }
  }
  return out;
}

std::string emit_function(EmitContext& context, const Node& function) {
  const FunctionDefinition& f = function.as<FunctionDefinition>();
  const NodeList& declarations = declarations_of(context);
  SubstitutionTable saved = context.substitutions;
  for (const NodePtr& p : f.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    std::string instance;
    if (is_uniform_block(declarations, v.type)) {
      auto found = context.block_instances.find(block->name);
      if (found != context.block_instances.end()) instance = found->second;
    }
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable) continue;
      const Variable& member = m->as<Variable>();
      Substitution s;
      s.field = is_image_type(member.type) ? member.name : safe_name(member.name);
      s.type = member.type;
      if (is_image_type(member.type)) {
        // The extra parameter's name: the parameter's GLSL name, "_", the member.
        s.prefix = safe_name(v.name);
        s.separator = "_";
        s.resource = true;
      } else if (!instance.empty()) {
        s.prefix = instance;
        s.separator = ".";
      } else {
        continue;
      }
      context.substitutions[v.name + "." + member.name] = std::move(s);
    }
  }
  std::string out = type_name(f.return_type) + " " + safe_name(f.name) + "(" + parameter_list(declarations, f.parameters) +
                    ")" + (f.body ? emit_node(context, *f.body) : std::string()) + "\n\n";
  context.substitutions = std::move(saved);
  return out;
}

}  // namespace emslc::glsl
