// WGSL statements, expressions, calls and function definitions. WGSL has no
// implicit conversions, no ternary operator, no swizzle assignment and no
// stage variables, so the emitter inserts conversions, spreads swizzle
// targets, writes select, and maps the stage's built-ins onto the entry's
// input and output structs.

#include "shader_compiler/wgsl/emslc.wgsl.emit.h"

#include <algorithm>
#include <cmath>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.types.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc::wgsl {
namespace {

constexpr const char* kUnsupported = "/* unsupported node */";

const NodeList& declarations_of(const WgslEmitter& e) {
  static const NodeList none;
  return e.module ? *e.module : none;
}

std::string indentation(uint32_t level) { return std::string(static_cast<size_t>(level) * 4, ' '); }

// Records a problem at the node's line and returns the comment written in its place.
std::string problem(WgslEmitter& e, const Node& at, std::string what, std::string written) {
  e.errors.push_back({std::move(what), static_cast<int32_t>(at.start_row) + 1});
  return written;
}

std::string child(WgslEmitter& e, const NodePtr& n) { return n ? emit_node(e, *n) : std::string(); }

bool is_signed_type(std::string_view t) { return t == "int" || t == "int2" || t == "int3" || t == "int4"; }
bool is_unsigned_type(std::string_view t) { return t == "uint" || t == "uint2" || t == "uint3" || t == "uint4"; }
bool is_float_type(std::string_view t) { return t == "float" || t == "float2" || t == "float3" || t == "float4"; }

// The number of components of a scalar or vector type name ("float3" gives 3), 1 otherwise.
int32_t width_of(std::string_view type) { return std::max(component_count(canonical_type_spelling(type)), 1); }

// The unsigned type (WGSL spelling) of a width.
std::string unsigned_of(int32_t width) { return width > 1 ? "vec" + std::to_string(width) + "u" : "u32"; }

bool is_swizzle(std::string_view member, std::string_view letters) {
  return member.size() >= 2 && member.size() <= 4 && member.find_first_not_of(letters) == std::string_view::npos;
}


bool is_literal(const Node& n) { return n.kind >= NodeKind::integer_literal && n.kind <= NodeKind::nan_literal; }

// A condition as one WGSL boolean: a vector comparison through all(), a number compared with zero.
std::string boolean_condition(WgslEmitter& e, const Node& condition) {
  std::string c = strip_parens(emit_node(e, condition));
  if (is_vector_comparison(condition)) c = "all(" + c + ")";
  const std::string& type = condition.type;
  if (type == "int") return "(" + c + ") != 0";
  if (type == "float") return "(" + c + ") != 0.0";
  if (type == "uint") return "(" + c + ") != 0u";
  if (condition.kind == NodeKind::member_expression) {
    const Member& m = condition.as<Member>();
    const std::string object = m.object ? m.object->type : std::string();
    if (type == "bool" && (object == "bool2" || object == "bool3" || object == "bool4")) return "bool(" + c + ")";
    if (type.empty() && m.member.size() == 1 && std::string_view("xyzwrgba").find(m.member[0]) != std::string_view::npos)
      return "bool(" + c + ")";
  }
  return c;
}

// A name declared in a body: its safe form, remembered for later uses.
std::string declare_name(WgslEmitter& e, const std::string& name) {
  std::string safe = escape_reserved(name);
  if (safe != name) e.local_renames[name] = safe;
  return safe;
}

std::string emit_declaration(WgslEmitter& e, const Declaration& d) {
  const std::string t = type_name(d.type);
  const std::string n = declare_name(e, d.name);
  if (has_meta(d.metas, "shared")) {
    auto atomic = e.atomics.find(d.name);
    const std::string element = atomic == e.atomics.end() ? t : "atomic<" + atomic->second + ">";
    const std::string type =
        d.array_size ? " : array<" + element + ", " + emit_node(e, *d.array_size) + ">" : " : " + element;
    return std::string(kWorkgroupMarker) + "var<workgroup> " + n + type + ";";
  }
  const std::string type = d.array_size ? " : array<" + t + ", " + emit_node(e, *d.array_size) + ">" : " : " + t;
  std::string out = "var " + n + type;
  if (!d.init || d.init->kind == NodeKind::struct_literal) return out + ";";
  std::string x = emit_node(e, *d.init);
  if ((t == "i32" || t == "vec2i" || t == "vec3i" || t == "vec4i") && is_unsigned_type(d.init->type))
    x = t + "(" + x + ")";
  if (d.type == "bool" && d.init->kind == NodeKind::binary_expression && is_vector_comparison(*d.init))
    x = "all(" + x + ")";
  return out + " = " + x + ";";
}

std::string emit_block(WgslEmitter& e, const Block& block) {
  std::string out = "{\n";
  ++e.indent;
  const std::string pad = indentation(e.indent);
  for (const NodePtr& s : block.statements) {
    if (!s) continue;
    if (s->kind == NodeKind::return_statement && s->as<ReturnStatement>().value &&
        s->as<ReturnStatement>().value->kind == NodeKind::struct_literal) {
      const StructLiteral& l = s->as<ReturnStatement>().value->as<StructLiteral>();
      out += pad + "var _ret : " + type_name(l.type_name) + ";\n";
      for (const auto& [field, value] : l.fields) out += pad + "_ret." + escape_reserved(field) + " = " + child(e, value) + ";\n";
      out += pad + "return _ret;\n";
      continue;
    }
    if (s->kind == NodeKind::declaration && s->as<Declaration>().init &&
        s->as<Declaration>().init->kind == NodeKind::struct_literal) {
      const Declaration& d = s->as<Declaration>();
      const std::string n = declare_name(e, d.name);
      out += pad + "var " + n + " : " + type_name(d.type) + ";\n";
      for (const auto& [field, value] : d.init->as<StructLiteral>().fields)
        out += pad + n + "." + escape_reserved(field) + " = " + child(e, value) + ";\n";
      continue;
    }
    e.statement = s.get();
    std::string t = emit_node(e, *s);
    if (t.starts_with(kWorkgroupMarker)) {
      e.hoisted += t.substr(std::string_view(kWorkgroupMarker).size()) + "\n";
      out += pad + "// (workgroup var above) \n";
      continue;
    }
    const bool compound = s->kind == NodeKind::block || s->kind == NodeKind::if_statement ||
                          s->kind == NodeKind::while_statement || s->kind == NodeKind::for_statement;
    if (!compound && (t.empty() || (t.back() != ';' && t.back() != '}'))) t += ';';
    out += pad + t + "\n";
  }
  --e.indent;
  return out + indentation(e.indent) + "}";
}

std::string emit_return(WgslEmitter& e, const Node& node) {
  const NodePtr& v = node.as<ReturnStatement>().value;
  if (v && v->kind == NodeKind::struct_literal)
    return problem(e, node, "a struct literal can only be returned as a statement of a block", kUnsupported);
  if (v) return "return " + emit_node(e, *v) + ";";
  const bool output = e.in_entry && (e.stage == "vertex" || (e.stage == "fragment" &&
                                                             (!e.color_targets.empty() || e.writes_frag_depth)));
  return output ? "return output;" : "return;";
}

// The names a pointer parameter is read and written through.
std::string pointer_name(const WgslEmitter& e, const std::string& name) {
  auto r = e.local_renames.find(name);
  return r == e.local_renames.end() ? name : r->second;
}

// The atomic variable an expression designates (`c` or `bins[i]`), or null.
const std::string* atomic_root(const WgslEmitter& e, const Node* node) {
  if (e.atomics.empty()) return nullptr;
  const std::optional<std::string_view> root = lvalue_root(node);
  if (!root) return nullptr;
  auto found = e.atomics.find(*root);
  return found == e.atomics.end() ? nullptr : &found->second;
}

// An atomic variable's place, "&c" or "&bins[i]".
std::string atomic_place(WgslEmitter& e, const Node& node) {
  const uint8_t saved = e.atomic_place;
  e.atomic_place = 1;
  std::string place = "&" + emit_node(e, node);
  e.atomic_place = saved;
  return place;
}

// A value converted to an atomic's element type when it has the other kind.
std::string atomic_operand(WgslEmitter& e, const NodePtr& value, const std::string& element) {
  std::string text = child(e, value);
  const std::string type = value ? value->type : std::string();
  if ((element == "u32" && is_signed_type(type)) || (element == "i32" && is_unsigned_type(type)))
    return element + "(" + text + ")";
  return text;
}

std::string emit_assignment(WgslEmitter& e, const Assignment& a) {
  const std::string op = kAssignOpText[static_cast<int>(a.op)];
  if (const std::string* element = atomic_root(e, a.left.get())) {
    if (a.op != AssignOp::assign)
      return problem(e, *a.left, "an atomic variable takes `=` or the atomic built-ins, not `" + op + "`",
                     kUnsupported);
    return "atomicStore(" + atomic_place(e, *a.left) + ", " + atomic_operand(e, a.right, *element) + ")";
  }
  if (a.op == AssignOp::assign && a.right && a.right->kind == NodeKind::assignment_expression) {
    std::vector<const Node*> targets{a.left.get()};
    const Node* value = a.right.get();
    while (value && value->kind == NodeKind::assignment_expression) {
      targets.push_back(value->as<Assignment>().left.get());
      value = value->as<Assignment>().right.get();
    }
    auto text = [&](const Node* n) { return n ? emit_node(e, *n) : std::string(); };
    std::string out = text(targets.back()) + " = " + text(value);
    const std::string pad = indentation(e.indent);
    for (size_t i = targets.size() - 1; i-- > 0;)
      out += ";\n" + pad + text(targets[i]) + " = " + text(targets[i + 1]);
    return out;
  }
  if (a.left && a.left->kind == NodeKind::member_expression) {
    const Member& m = a.left->as<Member>();
    if (is_swizzle(m.member, "wxyz") || is_swizzle(m.member, "rgba")) {
      // WGSL cannot assign to a swizzle: one temporary holds the value, then each component is set.
      const std::string target = child(e, m.object);
      const std::string value = child(e, a.right);
      const bool whole = a.right && (is_scalar_type(a.right->type) || is_literal(*a.right));
      const std::string temp = "_zede_t" + std::to_string(e.temporaries++);
      const std::string pad = indentation(e.indent);
      std::string out = "let " + temp + " = " + value;
      const std::string letters = rewrite_color_swizzle(m.member);
      for (char c : letters)
        out += ";\n" + pad + target + "." + c + " " + op + " " + temp + (whole ? "" : std::string(".") + c);
      return out;
    }
  }
  if (a.left && a.left->kind == NodeKind::identifier && e.local_names.contains(a.left->as<std::string>()))
    return "*" + pointer_name(e, a.left->as<std::string>()) + " " + op + " " + child(e, a.right);
  std::string right = child(e, a.right);
  return child(e, a.left) + " " + op + " " + right;
}

std::string emit_binary(WgslEmitter& e, const Binary& b) {
  std::string right = child(e, b.right);
  std::string left = child(e, b.left);
  const std::string lt = b.left ? b.left->type : std::string();
  const std::string rt = b.right ? b.right->type : std::string();
  if (b.op == BinaryOp::shl || b.op == BinaryOp::shr) {
    // The shift count is unsigned and as wide as the shifted value: a scalar count is splat.
    if (!is_unsigned_type(rt) || width_of(rt) != width_of(lt)) {
      if (width_of(rt) != width_of(lt) && width_of(lt) > 1 && !is_unsigned_type(rt)) right = "u32(" + right + ")";
      right = unsigned_of(width_of(lt)) + "(" + right + ")";
    }
  } else if (b.op <= BinaryOp::mod) {
    // The signed side converts at its own width: WGSL has no vector constructor from another kind's scalar.
    if (is_unsigned_type(lt) && is_signed_type(rt)) right = unsigned_of(width_of(rt)) + "(" + right + ")";
    else if (is_signed_type(lt) && is_unsigned_type(rt)) left = unsigned_of(width_of(lt)) + "(" + left + ")";
  } else if (b.op == BinaryOp::logical_and || b.op == BinaryOp::logical_or) {
    if (b.left && is_vector_comparison(*b.left)) left = "all(" + left + ")";
    if (b.right && is_vector_comparison(*b.right)) right = "all(" + right + ")";
  }
  return "(" + left + " " + kBinaryOpText[static_cast<int>(b.op)] + " " + right + ")";
}

std::string index_text(WgslEmitter& e, const NodeList& indices) {
  std::string out;
  for (const NodePtr& i : indices) out += "[" + child(e, i) + "]";
  return out;
}

std::string emit_index(WgslEmitter& e, const Node& node) {
  const Index& index = node.as<Index>();
  const Node* object = index.object.get();
  if (!e.atomic_place && atomic_root(e, &node)) return "atomicLoad(" + atomic_place(e, node) + ")";
  if (object && object->kind == NodeKind::member_expression) {
    auto path = member_path(object);
    if (path.first == "input" && path.second.size() == 2) {
      const RenameEntry* r = e.renames.find(path.second[0] + "." + path.second[1]);
      if (r && (r->flags & kRenameImageArray)) {
        const Node* i = index.indices.size() == 1 ? index.indices[0].get() : nullptr;
        if (i && i->kind == NodeKind::integer_literal && i->as<int32_t>() >= 0)
          return r->text + "_" + std::to_string(i->as<int32_t>());
        if (i && i->kind == NodeKind::uint_literal) return r->text + "_" + std::to_string(i->as<uint32_t>());
        return problem(e, node, "input." + path.second[0] + "." + path.second[1] +
                                    " is an image array: WGSL reads its elements by a literal index only",
                       r->text + "_0");
      }
      if (r && !r->extra.empty()) return fill_template(r->extra, index_text(e, index.indices));
    }
    if (path.first == "stage" && path.second.size() == 1 && path.second[0] == "color" && index.indices.size() == 1) {
      const Node* i = index.indices[0].get();
      if (i && i->kind == NodeKind::integer_literal && i->as<int32_t>() >= 0)
        return "output.color" + std::to_string(i->as<int32_t>());
      if (i && i->kind == NodeKind::uint_literal) return "output.color" + std::to_string(i->as<uint32_t>());
      return problem(e, node, "stage.color takes a non-negative integer literal index", "output.color0");
    }
  }
  std::string text = object ? emit_node(e, *object) : std::string();
  return text + index_text(e, index.indices);
}

std::string stage_builtin(WgslEmitter& e, const Node& at, const std::string& member) {
  // Inside a called function only the entry's module-scope copies can be read.
  if (!e.in_entry && member != "frag_coord" && member != "front_facing" && member != "group_size")
    return problem(e, at, "stage." + member + " can only be used in the stage function itself",
                   "/* stage." + member + " outside the stage function */");
  if (e.stage == "vertex") {
    if (member == "pos") return "output._sv_pos";
    if (member == "vertex_index") return "input._vertex_index";
    if (member == "instance_index") return "input._instance_index";
    if (member == "instance_data_index") return instance_data_index(e);
  } else if (e.stage == "fragment") {
    if (member == "instance_index") return "input._instance.x";
    if (member == "instance_data_index") return instance_data_index(e);
    if (member == "frag_depth") return "output.depth";
    if (member == "frag_coord") return "_frag_coord";
    if (member == "front_facing") return "_front_facing";
  } else if (e.stage == "compute") {
    if (member == "global_id") return "_global_id";
    if (member == "local_id") return "_local_id";
    if (member == "group_id") return "_group_id";
    if (member == "local_index") return "_local_index";
    if (member == "group_count") return "_group_count";
    if (member == "group_size")
      return "vec3u(" + e.local_size_x + "u, " + e.local_size_y + "u, " + e.local_size_z + "u)";
  }
  return problem(e, at, "stage." + member + " does not exist in a " + e.stage + " stage",
                 "/* unknown stage." + member + " */");
}

std::string emit_member(WgslEmitter& e, const Node& node) {
  const Member& m = node.as<Member>();
  auto path = member_path(&node);
  const std::string& root = path.first;
  const std::vector<std::string>& members = path.second;
  const size_t n = members.size();
  if (root == "stage" && n == 1) return stage_builtin(e, node, members[0]);
  if (root == "in" && n == 1) {
    const RenameEntry* r = e.renames.find("in." + members[0]);
    return r ? r->text : "input." + members[0];
  }
  if (root == "out" && n == 1) {
    const RenameEntry* r = e.renames.find("out." + members[0]);
    return r ? r->text : "output." + members[0];
  }
  if (root == "input" && n == 2) {
    std::string text = input_reference(e, members[0], members[1]);
    if (!e.renames.find(members[0] + "." + members[1]))
      return problem(e, node, "input." + members[0] + "." + members[1] + " is not declared", text);
    return text;
  }
  if (root == "input" && n == 1) {
    const RenameEntry* r = e.renames.find(members[0]);
    return r ? r->text : escape_reserved(members[0]);
  }
  if (!root.empty() && n >= 1) {
    if (const RenameEntry* r = e.renames.find(root + "." + members[0])) {
      std::string out = r->text;
      for (size_t i = 1; i < n; ++i) out += "." + escape_reserved(members[i]);
      return out;
    }
  }
  if (m.object && m.object->kind == NodeKind::index_expression) {
    const Index& index = m.object->as<Index>();
    auto inner = member_path(index.object.get());
    if (inner.first == "input" && inner.second.size() == 1) {
      if (const RenameEntry* r = e.renames.find(inner.second[0] + "." + m.member)) {
        if (r->flags & kRenameImage) return r->text;
        return inner.second[0] + index_text(e, index.indices) + "." + escape_reserved(m.member);
      }
    }
  }
  // A colour swizzle in its WGSL letters, a struct field under its WGSL spelling.
  const std::string swizzle = rewrite_color_swizzle(m.member);
  return child(e, m.object) + "." + (swizzle == m.member ? escape_reserved(m.member) : swizzle);
}

std::string emit_identifier(WgslEmitter& e, const std::string& name) {
  if (name == "discard") return "discard";  // the statement, never a name
  if (!e.atomic_place && e.atomics.contains(name)) {
    e.atomic_place = 1;
    std::string place = emit_identifier(e, name);
    e.atomic_place = 0;
    return "atomicLoad(&" + place + ")";
  }
  if (name == "gl_FragCoord") return "_frag_coord";
  if (name == "gl_FrontFacing") return "_front_facing";
  if (e.local_names.contains(name)) return "(*" + pointer_name(e, name) + ")";
  auto r = e.local_renames.find(name);
  if (r != e.local_renames.end()) return r->second;
  return type_name(name);
}

std::string float_literal(WgslEmitter& e, const Node& at, float value) {
  if (!std::isfinite(value)) return problem(e, at, "a float literal out of range", "/* float out of range */");
  return format_float_literal(shortest_float_text(value));
}

std::string join_arguments(WgslEmitter& e, const NodeList& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + child(e, args[i]);
  return out;
}

const char* builtin_rename(std::string_view name) {
  static const SymbolMap names{
      {"inversesqrt", "inverseSqrt"},       {"dFdx", "dpdx"},
      {"dFdy", "dpdy"},                     {"atan2", "atan2"},
      {"bitCount", "countOneBits"},         {"findLSB", "firstTrailingBit"},
      {"findMSB", "firstLeadingBit"},       {"packUnorm4x8", "pack4x8unorm"},
      {"packSnorm4x8", "pack4x8snorm"},     {"packHalf2x16", "pack2x16float"},
      {"unpackUnorm4x8", "unpack4x8unorm"}, {"unpackSnorm4x8", "unpack4x8snorm"},
      {"unpackHalf2x16", "unpack2x16float"}, {"barrier", "workgroupBarrier"},
      {"roundEven", "round"},               {"faceforward", "faceForward"}};
  auto found = names.find(name);
  return found == names.end() ? nullptr : found->second.c_str();
}

// The vector comparison functions and their operators.
const char* comparison_operator(std::string_view name) {
  if (name == "lessThan") return "<";
  if (name == "lessThanEqual") return "<=";
  if (name == "greaterThan") return ">";
  if (name == "greaterThanEqual") return ">=";
  if (name == "equal") return "==";
  if (name == "notEqual") return "!=";
  return nullptr;
}

bool is_atomic_builtin(std::string_view name) {
  static const StringSet names{"atomicAdd", "atomicMin",      "atomicMax",     "atomicAnd",     "atomicOr",
                               "atomicXor", "atomicExchange", "atomicCompSwap", "atomicLoad",   "atomicStore"};
  return names.contains(name);
}

bool is_array_image(std::string_view type) {
  return type == "image2DArray" || type == "image2DArrayShadow" || type == "imageStorageArray" ||
         type == "imageCubeArray";
}

// A sampling coordinate: an array image's layer is split off and rounded to the nearest layer.
std::string sample_coordinates(std::string_view type, const std::string& c) {
  if (!is_array_image(type)) return c;
  return c + ".xy, i32(floor(" + c + ".z + 0.5))";
}
// A texel coordinate: an array image's layer is split off as it is.
std::string texel_coordinates(std::string_view type, const std::string& c) {
  if (!is_array_image(type)) return c;
  return c + ".xy, " + c + ".z";
}

// `text` gives a value of type `produced` (a ZEDE name); when the call's own type has another scalar
// kind, the value converts to it at the produced width.
std::string result_as(const Node& call, const std::string& text, const std::string& produced) {
  const std::string wanted = scalar_type_of(canonical_type_spelling(call.type));
  const std::string given = scalar_type_of(canonical_type_spelling(produced));
  if (call.type.empty() || produced.empty() || wanted == given || (wanted != "int" && wanted != "uint")) return text;
  const int32_t width = width_of(produced);
  return type_name(width > 1 ? wanted + std::to_string(width) : wanted) + "(" + text + ")";
}

// A strong compare-and-swap over WGSL's weak one, which may fail while the value matches: a loop
// in a helper of the variable's own, which it names (a pointer to workgroup memory is no
// parameter WGSL takes everywhere); an element of an array comes by its index.
std::string compare_swap_call(WgslEmitter& e, const Node& place, const std::string& element) {
  const Node* variable = &place;
  const Node* index = nullptr;
  if (place.kind == NodeKind::index_expression && place.as<Index>().indices.size() == 1) {
    index = place.as<Index>().indices[0].get();
    variable = place.as<Index>().object.get();
  }
  if (!variable || variable->kind != NodeKind::identifier)
    return problem(e, place, "atomicCompSwap takes a #shared variable or one element of a #shared array",
                   kUnsupported);
  const uint8_t saved = e.atomic_place;
  e.atomic_place = 1;
  const std::string name = emit_node(e, *variable);
  e.atomic_place = saved;
  const std::string helper = "_zede_compare_swap_" + name;
  if (e.helper_functions.find("fn " + helper + "(") == std::string::npos)
    e.helper_functions += "fn " + helper + "(" + (index ? "i : u32, " : "") + "compare : " + element +
                          ", value : " + element + ") -> " + element +
                          " {\n    loop {\n        let r = atomicCompareExchangeWeak(&" + name + (index ? "[i]" : "") +
                          ", compare, value);\n"
                          "        if (r.exchanged || r.old_value != compare) { return r.old_value; }\n    }\n}\n\n";
  return helper + "(" + (index ? "u32(" + emit_node(e, *index) + ")" : std::string());
}

// An atomic built-in on a #shared variable: its place, the operands in its type, the result in
// the call's type (unless the call is a statement of its own, where WGSL takes no conversion).
std::string emit_atomic_call(WgslEmitter& e, const Node& node, const std::string& name) {
  const NodeList& args = node.as<Call>().arguments;
  const std::string* element = args.empty() ? nullptr : atomic_root(e, args[0].get());
  if (!element)
    return problem(e, node,
                   name + " needs a #shared int or uint variable (or an element of one): WGSL declares no other atomics",
                   kUnsupported);
  const size_t operands = name == "atomicLoad" ? 0 : name == "atomicCompSwap" ? 2 : 1;
  if (args.size() != operands + 1)
    return problem(e, node, name + " takes " + std::to_string(operands + 1) + (operands == 0 ? " argument" : " arguments"),
                   kUnsupported);
  std::string call = name == "atomicCompSwap" ? compare_swap_call(e, *args[0], *element)
                                              : name + "(" + atomic_place(e, *args[0]);
  for (size_t i = 1; i < args.size(); ++i)
    call += (call.back() == '(' ? "" : ", ") + atomic_operand(e, args[i], *element);
  call += ")";
  if (name == "atomicStore" || e.statement == &node) return call;
  return result_as(node, call, *element == "i32" ? "int" : "uint");
}

struct CallParts {
  const std::string& name;
  const NodeList& args;
  size_t n;
};

// A texture built-in, or empty when the call is none.
std::string emit_texture_call(WgslEmitter& e, const Node& node, const CallParts& c) {
  const std::string& name = c.name;
  const NodeList& args = c.args;
  const bool sampling = name == "texture" || name == "textureLod" || name == "textureGather" ||
                        name == "textureCompare" || name == "texelFetch" || name == "textureSize" ||
                        name == "imageLoad" || name == "imageStore";
  const size_t needed = name == "textureLod" || name == "textureCompare" || name == "texelFetch" ||
                                name == "imageStore"
                            ? 3
                            : 2;
  if (!sampling || c.n < needed || (name == "imageStore" && c.n != 3) || (name == "imageLoad" && c.n != 2))
    return {};
  const std::string it = args[0] ? expression_type(e, *args[0]) : std::string();
  const std::string t = child(e, args[0]);
  const std::string s = t + "_sampler";
  const std::string coordinates = child(e, args[1]);
  if (name == "texture") {
    const std::string at = sample_coordinates(it, coordinates);
    if (e.stage == "fragment") return "textureSample(" + t + ", " + s + ", " + at + ")";
    // Depth textures take an integer level.
    return "textureSampleLevel(" + t + ", " + s + ", " + at + (is_shadow_image_type(it) ? ", 0)" : ", 0.0)");
  }
  if (name == "textureLod") {
    const std::string level = child(e, args[2]);
    return "textureSampleLevel(" + t + ", " + s + ", " + sample_coordinates(it, coordinates) + ", " +
           (is_shadow_image_type(it) ? "i32(" + level + ")" : level) + ")";
  }
  if (name == "textureGather") {
    if (c.n >= 3 && args[2] && args[2]->kind != NodeKind::integer_literal && args[2]->kind != NodeKind::uint_literal)
      problem(e, node, "the component of textureGather must be an integer literal", {});
    return "textureGather(" + std::to_string(gather_component(node)) + ", " + t + ", " + s + ", " +
           sample_coordinates(it, coordinates) + ")";
  }
  if (name == "textureCompare")
    return "textureSampleCompareLevel(" + t + ", " + s + ", " + sample_coordinates(it, coordinates) + ", " +
           child(e, args[2]) + ")";
  if (name == "texelFetch")
    return "textureLoad(" + t + ", " + texel_coordinates(it, coordinates) + ", u32(" + child(e, args[2]) + "))";
  if (name == "textureSize") {
    const std::string d = is_storage_image_type(it) ? "textureDimensions(" + t + ")"
                                                    : "textureDimensions(" + t + ", u32(" + coordinates + "))";
    const int32_t count = image_size_components(it);
    if (count == 1) return "i32(" + d + ")";
    if (count == 3) {
      if (it == "image3D" || it == "imageStorage3D") return "vec3<i32>(" + d + ")";
      return "vec3<i32>(vec2<i32>(" + d + "), i32(textureNumLayers(" + t + ")))";
    }
    return "vec2<i32>(" + d + ")";
  }
  if (name == "imageStore")
    return "textureStore(" + t + ", " + texel_coordinates(it, coordinates) + ", " + child(e, args[2]) + ")";
  // imageLoad
  if (is_storage_image_type(it)) return "textureLoad(" + t + ", " + texel_coordinates(it, coordinates) + ")";
  return "textureLoad(" + t + ", " + texel_coordinates(it, coordinates) + ", 0u)";
}

// A call of a module function taking images or input blocks: samplers and flattened image members follow.
std::string emit_resource_call(WgslEmitter& e, const FunctionDefinition& f, const std::string& callee,
                               const NodeList& args) {
  const NodeList& declarations = declarations_of(e);
  std::string out;
  bool written = false;
  AppendSeparator separate{written, out};
  for (size_t i = 0; i < args.size(); ++i) {
    const Variable& p = f.parameters[i]->as<Variable>();
    const std::string a = child(e, args[i]);
    if (p.is_ref) {
      separate();
      out += "&" + a;
      continue;
    }
    if (!is_uniform_block(declarations, p.type)) {
      separate();
      out += a;
    }
    if (is_sampled_image_type(p.type)) {
      separate();
      out += a + "_sampler";
    }
    const InputBlock* block = find_input_block(declarations, p.type);
    if (!block) continue;
    std::string q = a;
    auto path = member_path(args[i].get());
    if (path.first == "input" && path.second.size() == 1) q = path.second[0];
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable || !is_image_type(m->as<Variable>().type)) continue;
      const Variable& member = m->as<Variable>();
      separate();
      out += q + "_" + member.name;
      if (is_sampled_image_type(member.type)) {
        separate();
        out += q + "_" + member.name + "_sampler";
      }
    }
  }
  return callee + "(" + out + ")";
}

bool takes_resources(const NodeList& declarations, const FunctionDefinition& f) {
  for (const NodePtr& p : f.parameters) {
    const std::string& type = p->as<Variable>().type;
    if (is_sampled_image_type(type) || find_input_block(declarations, type)) return true;
  }
  return false;
}

std::string emit_call(WgslEmitter& e, const Node& node) {
  const Call& call = node.as<Call>();
  const NodeList& args = call.arguments;
  const size_t n = args.size();
  if (!call.callee) return "(" + join_arguments(e, args) + ")";
  if (call.callee->kind != NodeKind::identifier) return emit_node(e, *call.callee) + "(" + join_arguments(e, args) + ")";
  const std::string& name = call.callee->as<std::string>();
  const CallParts parts{name, args, n};
  if (std::string texture = emit_texture_call(e, node, parts); !texture.empty()) return texture;
  auto arg = [&](size_t i) { return child(e, args[i]); };
  auto type = [&](size_t i) { return args[i] ? args[i]->type : std::string(); };
  // The bit built-ins give the argument's type in WGSL; the result takes the call's own type.
  if (name == "bit_extract" && n == 3)
    return result_as(node, "extractBits(" + arg(0) + ", u32(" + arg(1) + "), u32(" + arg(2) + "))", type(0));
  if (name == "bit_insert" && n == 4)
    return result_as(node, "insertBits(" + arg(0) + ", " + arg(1) + ", u32(" + arg(2) + "), u32(" + arg(3) + "))",
                     type(0));
  if (name == "bit_reverse" && n == 1) return result_as(node, "reverseBits(" + arg(0) + ")", type(0));
  if ((name == "bitCount" || name == "findLSB" || name == "findMSB") && n == 1)
    return result_as(node, std::string(builtin_rename(name)) + "(" + arg(0) + ")", type(0));
  if (n == 1 && (name == "floatBitsToInt" || name == "floatBitsToUint" || name == "intBitsToFloat" ||
                 name == "uintBitsToFloat")) {
    const char* scalar = name == "floatBitsToInt" ? "i32" : name == "floatBitsToUint" ? "u32" : "f32";
    const int32_t width = width_of(type(0));
    const std::string target = width > 1 ? "vec" + std::to_string(width) + "<" + scalar + ">" : scalar;
    return "bitcast<" + target + ">(" + arg(0) + ")";
  }
  if (n == 1 && name == "mat3" && matrix_shape(type(0)) == std::pair<int32_t, int32_t>{4, 4}) {
    const std::string m = arg(0);
    return "mat3x3f(" + m + "[0].xyz, " + m + "[1].xyz, " + m + "[2].xyz)";
  }
  if (n == 1 && name == "mat4" && matrix_shape(type(0)) == std::pair<int32_t, int32_t>{3, 3}) {
    const std::string m = arg(0);
    return "mat4x4f(vec4f(" + m + "[0], 0.0), vec4f(" + m + "[1], 0.0), vec4f(" + m +
           "[2], 0.0), vec4f(0.0, 0.0, 0.0, 1.0))";
  }
  // A vector constructor converts scalars of another kind.
  const std::string canonical = canonical_type_spelling(name);
  const std::string scalar = component_count(canonical) > 1 ? scalar_type_of(canonical) : std::string();
  if (scalar == "float" || scalar == "int" || scalar == "uint") {
    const std::string element = type_name(scalar);
    bool converts = false;
    for (size_t i = 0; i < n; ++i) converts = converts || needs_scalar_conversion(element, type(i));
    if (converts) {
      std::string out = type_name(canonical) + "(";
      for (size_t i = 0; i < n; ++i)
        out += (i ? ", " : "") + (needs_scalar_conversion(element, type(i)) ? element + "(" + arg(i) + ")" : arg(i));
      return out + ")";
    }
  }
  if (name == "atan" && n == 2) return "atan2(" + arg(0) + ", " + arg(1) + ")";
  // The floored remainder, written in place for scalars and vectors alike.
  if (name == "mod" && n == 2) {
    const std::string a = arg(0), b = arg(1);
    return "(" + a + " - " + b + " * floor(" + a + " / " + b + "))";
  }
  if (const char* op = comparison_operator(name); op && n == 2) return "(" + arg(0) + " " + op + " " + arg(1) + ")";
  if (name == "mix" && n == 3 && (type(2) == "bool" || type(2).starts_with("bool")))
    return "select(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
  if (name == "isnan" && n == 1) {
    const std::string x = arg(0);
    return "(" + x + " != " + x + ")";
  }
  if (name == "isinf" && n == 1) return "(abs(" + arg(0) + ") > 3.4028234663852886e+38)";
  if (is_atomic_builtin(name)) return emit_atomic_call(e, node, name);
  if (const char* renamed = builtin_rename(name)) return std::string(renamed) + "(" + join_arguments(e, args) + ")";
  if ((name == "max" || name == "min" || name == "clamp") && n >= 2) {
    const std::string first = type(0);
    const bool vector = width_of(first) > 1 && (is_float_type(first) || is_signed_type(first) || is_unsigned_type(first));
    bool splat = false;
    for (size_t i = 1; i < n; ++i) splat = splat || type(i).empty() || type(i) == "float" || type(i) == "int" || type(i) == "uint";
    if (vector && splat) {
      const std::string v = type_name(first);
      std::string out = name + "(" + arg(0);
      for (size_t i = 1; i < n; ++i) {
        const std::string t = type(i);
        out += ", " + (t.empty() || t == "float" || t == "int" || t == "uint" ? v + "(" + arg(i) + ")" : arg(i));
      }
      return out + ")";
    }
  }
  const NodeList& declarations = declarations_of(e);
  const std::vector<const Node*> candidates = collect_functions(declarations, name);
  const Node* chosen = choose_overload(candidates, args);
  std::string callee = type_name(name);
  if (chosen && candidates.size() > 1) callee = function_name(declarations, *chosen);
  if (chosen) {
    const FunctionDefinition& f = chosen->as<FunctionDefinition>();
    if (f.parameters.size() == n && takes_resources(declarations, f)) return emit_resource_call(e, f, callee, args);
    std::string out = callee + "(";
    for (size_t i = 0; i < n; ++i) {
      const bool by_pointer = i < f.parameters.size() && f.parameters[i]->as<Variable>().is_ref;
      out += (i ? ", " : "") + std::string(by_pointer ? "&" : "") + arg(i);
    }
    return out + ")";
  }
  return callee + "(" + join_arguments(e, args) + ")";
}

}  // namespace

void collect_atomics(WgslEmitter& e, const Node* body) {
  e.atomics.clear();
  SymbolMap shared;
  walk_body(body, [&](const Node& n) {
    if (n.kind != NodeKind::declaration || !has_meta(n.as<Declaration>().metas, "shared")) return;
    const std::string type = canonical_type_spelling(n.as<Declaration>().type);
    if (type == "int" || type == "uint") shared[n.as<Declaration>().name] = type == "int" ? "i32" : "u32";
  });
  walk_body(body, [&](const Node& n) {
    if (n.kind != NodeKind::call_expression) return;
    const Call& call = n.as<Call>();
    if (!call.callee || call.callee->kind != NodeKind::identifier || !is_atomic_builtin(call.callee->as<std::string>()) ||
        call.arguments.empty())
      return;
    const std::optional<std::string_view> root = lvalue_root(call.arguments[0].get());
    if (!root) return;
    auto found = shared.find(*root);
    if (found != shared.end()) e.atomics[found->first] = found->second;
  });
}

std::string emit_node(WgslEmitter& e, const Node& node) {
  switch (node.kind) {
    case NodeKind::block: return emit_block(e, node.as<Block>());
    case NodeKind::return_statement: return emit_return(e, node);
    case NodeKind::if_statement: {
      const IfStatement& s = node.as<IfStatement>();
      std::string out = "if (" + (s.condition ? boolean_condition(e, *s.condition) : std::string("true")) + ") ";
      out += child(e, s.consequence);
      if (s.alternative) out += " else " + emit_node(e, *s.alternative);
      return out;
    }
    case NodeKind::while_statement: {
      const WhileStatement& s = node.as<WhileStatement>();
      std::string body = child(e, s.body);
      return "while (" + (s.condition ? boolean_condition(e, *s.condition) : std::string("true")) + ") " + body;
    }
    case NodeKind::for_statement: {
      const ForStatement& s = node.as<ForStatement>();
      std::string init = child(e, s.init);
      if (!init.empty() && init.back() == ';') init.pop_back();
      if (init.starts_with(kWorkgroupMarker))
        init = problem(e, node, "a shared variable cannot be declared in a for statement", kUnsupported);
      std::string body = child(e, s.body);
      std::string update = child(e, s.update);
      std::string condition = s.condition ? boolean_condition(e, *s.condition) : std::string();
      return "for (" + init + "; " + condition + "; " + update + ") " + body;
    }
    case NodeKind::declaration: return emit_declaration(e, node.as<Declaration>());
    case NodeKind::assignment_expression: return emit_assignment(e, node.as<Assignment>());
    case NodeKind::binary_expression: return emit_binary(e, node.as<Binary>());
    case NodeKind::ternary_expression: {
      const Ternary& t = node.as<Ternary>();
      std::string no = child(e, t.alternative);
      std::string yes = child(e, t.consequence);
      return "select(" + no + ", " + yes + ", " + child(e, t.condition) + ")";
    }
    case NodeKind::unary_expression: {
      const Unary& u = node.as<Unary>();
      std::string operand = child(e, u.operand);
      // WGSL has no unary plus: the operand stands alone.
      if (u.op == UnaryOp::plus) return "(" + operand + ")";
      if (u.operand && needs_parens_under_unary(*u.operand)) operand = "(" + operand + ")";
      return kUnaryOpText[static_cast<int>(u.op)] + operand;
    }
    case NodeKind::update_expression: {
      const Update& u = node.as<Update>();
      std::string operand = child(e, u.operand);
      if (u.operand && is_float_type(u.operand->type)) return operand + (u.increment ? " += 1.0" : " -= 1.0");
      return operand + (u.increment ? "++" : "--");
    }
    case NodeKind::call_expression: return emit_call(e, node);
    case NodeKind::index_expression: return emit_index(e, node);
    case NodeKind::member_expression: return emit_member(e, node);
    case NodeKind::identifier: return emit_identifier(e, node.as<std::string>());
    case NodeKind::integer_literal: return std::to_string(node.as<int32_t>());
    case NodeKind::uint_literal: return std::to_string(node.as<uint32_t>()) + "u";
    case NodeKind::float_literal: return float_literal(e, node, node.as<float>());
    case NodeKind::double_literal:
      return float_literal(e, node, static_cast<float>(node.as<double>())) + "/* was double */";
    case NodeKind::boolean_literal: return node.as<bool>() ? "true" : "false";
    case NodeKind::nan_literal: e.uses_nan = 1; return "_zede_nan()";
    default: return problem(e, node, std::string("a ") + kind_name(node.kind) + " cannot be written here", kUnsupported);
  }
}

std::string emit_function(WgslEmitter& e, const Node& function) {
  const FunctionDefinition& f = function.as<FunctionDefinition>();
  const NodeList& declarations = declarations_of(e);
  const std::string return_type = type_name(f.return_type);
  StringSet assigned;
  if (f.body) collect_assigned_names(f.body.get(), assigned);
  auto param = [](const NodePtr& p) -> const Variable& { return p->as<Variable>(); };
  auto is_mutable = [&](const Variable& v) { return assigned.contains(v.name) && !v.is_ref; };
  for (const NodePtr& p : f.parameters) {
    const Variable& v = param(p);
    const std::string safe = escape_reserved(v.name);
    if (is_mutable(v)) e.local_renames[v.name] = "_mut_" + v.name;
    else if (safe != v.name) e.local_renames[v.name] = safe;
    if (v.is_ref) e.local_names.insert(v.name);
    if (is_sampled_image_type(v.type)) e.local_names.insert(v.name + "_sampler");
  }
  const RenameMap saved = e.renames;
  for (const NodePtr& p : f.parameters) {
    const Variable& v = param(p);
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    std::string variable;
    if (is_uniform_block(declarations, v.type)) {
      auto found = e.block_names.find(v.type);
      if (found != e.block_names.end()) variable = found->second;
    }
    const std::string safe = escape_reserved(v.name);
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable) continue;
      const Variable& member = m->as<Variable>();
      if (is_image_type(member.type)) {
        e.renames.set(v.name + "." + member.name, {safe + "_" + member.name, member.type, kRenameImage, {}});
        if (is_sampled_image_type(member.type)) e.local_names.insert(safe + "_" + member.name + "_sampler");
      } else if (!variable.empty()) {
        e.renames.set(v.name + "." + member.name, {variable + "." + escape_reserved(member.name), member.type, 0, {}});
      }
    }
  }
  std::string body = f.body ? emit_node(e, *f.body) : std::string("{}");
  std::string copies;
  for (const NodePtr& p : f.parameters) {
    const Variable& v = param(p);
    e.local_renames.erase(v.name);
    if (is_mutable(v)) copies += "\n    var _mut_" + v.name + " = " + escape_reserved(v.name) + ";";
  }
  if (!copies.empty() && body.starts_with('{')) body = "{" + copies + body.substr(1);
  for (const NodePtr& p : f.parameters) {
    const Variable& v = param(p);
    e.local_names.erase(v.name);
    e.local_names.erase(v.name + "_sampler");
    if (const InputBlock* block = find_input_block(declarations, v.type))
      for (const NodePtr& m : block->fields)
        if (m && m->kind == NodeKind::variable && is_sampled_image_type(m->as<Variable>().type))
          e.local_names.erase(escape_reserved(v.name) + "_" + m->as<Variable>().name + "_sampler");
  }
  e.renames = saved;
  const std::string returns = return_type.empty() || return_type == "void" ? "" : " -> " + return_type;
  ParameterList parameters = parameter_list(declarations, f.parameters);
  if (!parameters.error.empty()) problem(e, function, parameters.error, {});
  return "fn " + function_name(declarations, function) + "(" + parameters.text + ")" + returns + " " + body + "\n\n";
}

}  // namespace emslc::wgsl
