// Metal statements, expressions, calls, called functions with their prototypes,
// and function definitions. Metal reaches textures through methods with an
// explicit sampler, keeps the stage's built-ins in a record that called
// functions receive by reference, and declares atomics with atomic types, so
// the emitter rewrites texture calls, passes the record and companion samplers,
// and writes atomic reads, stores and updates through the explicit functions.

#include "shader_compiler/msl/emslc.msl.emit.h"

#include <cmath>
#include <utility>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.types.h"

namespace emslc::msl {
namespace {

constexpr const char* kUnsupported = "/* unsupported */";
constexpr const char* kRelaxed = ", metal::memory_order_relaxed)";

const NodeList& declarations_of(const Context& c) {
  static const NodeList none;
  return c.module_decls ? *c.module_decls : none;
}

std::string indentation(uint32_t level) { return std::string(static_cast<size_t>(level) * 4, ' '); }

// Records a problem at the node's line and gives the text written in its place.
std::string problem(Context& c, const Node& at, std::string what, std::string written) {
  c.problems.push_back({std::move(what), static_cast<int32_t>(at.start_row) + 1});
  return written;
}

std::string child(Context& c, const NodePtr& n) { return n ? emit_node(c, *n) : std::string(); }

// The node emitted with atomic references written raw (the place of an atomic operation).
std::string raw(Context& c, const Node& n) {
  const bool saved = c.atomic_target;
  c.atomic_target = true;
  std::string text = emit_node(c, n);
  c.atomic_target = saved;
  return text;
}

std::string atomic_load(const std::string& place) { return "atomic_load_explicit(&" + place + kRelaxed; }

// Whether any atomic was found: the atomic tests are skipped without one.
bool has_atomics(const Context& c) { return !c.atomic_shared.empty() || !c.atomic_inputs.empty(); }
bool atomic_ref(const Context& c, const Node& n) { return has_atomics(c) && is_atomic_ref(c, n); }

// An identifier's text; Metal reads an atomic only through the explicit functions.
std::string atomic_read(const Context& c, std::string_view name, std::string text) {
  if (!c.atomic_target && !c.atomic_shared.empty() && c.atomic_shared.contains(name)) return atomic_load(text);
  return text;
}

bool is_equality(const Node& n) {
  if (n.kind != NodeKind::binary_expression) return false;
  const BinaryOp op = n.as<Binary>().op;
  return op == BinaryOp::eq || op == BinaryOp::ne;
}

// Where one bool is needed: a vector == or != folds into all() or any().
std::string one_bool(const Node& n, std::string text) {
  if (!is_equality(n) || !is_vector_comparison(n)) return text;
  return (n.as<Binary>().op == BinaryOp::eq ? "all(" : "any(") + strip_parens(text) + ")";
}

// A condition: outer parentheses off, a vector equality folded, a number compared with zero.
std::string condition_text(Context& c, const NodePtr& condition) {
  if (!condition) return {};
  std::string text = one_bool(*condition, strip_parens(emit_node(c, *condition)));
  const std::string& type = condition->type;
  if (type == "int") return "(" + text + ") != 0";
  if (type == "float") return "(" + text + ") != 0.0";
  if (type == "uint") return "(" + text + ") != 0u";
  if (type.empty() && condition->kind == NodeKind::member_expression) {
    const std::string& m = condition->as<Member>().member;
    if (m.size() == 1 && std::string_view("xyzwrgba").find(m[0]) != std::string_view::npos)
      return "bool(" + text + ")";
  }
  return text;
}

// A loop condition: outer parentheses off, a vector equality folded.
std::string loop_condition(Context& c, const NodePtr& condition) {
  return condition ? one_bool(*condition, strip_parens(emit_node(c, *condition))) : std::string();
}

// The emitted name of a declared local, recorded for its later uses.
std::string declare_name(Context& c, const std::string& name) {
  if (c.reserved_locals.contains(name)) {
    c.renames[name] = name + "_local";
    return name + "_local";
  }
  std::string safe = safe_name(name);
  if (safe != name) c.renames[name] = safe;
  return safe;
}

std::string emit_declaration(Context& c, const Node& node) {
  const Declaration& d = node.as<Declaration>();
  const std::string n = declare_name(c, d.name);
  c.local_types[d.name] = d.type;
  const std::string t = type_name(d.type);
  if (has_meta(d.metas, "shared")) {
    // Metal declares threadgroup memory only in a kernel's own body.
    if (!c.in_entry_body || c.stage_kind != "compute")
      return problem(c, node, "#shared `" + d.name + "` can only be declared in a compute stage function",
                     kUnsupported);
    std::string out = "threadgroup " + std::string(c.atomic_shared.contains(d.name) ? "atomic_uint" : t) + " " + n;
    if (d.array_size) out += "[" + emit_node(c, *d.array_size) + "]";
    return out + ";";
  }
  if (d.array_size && d.init && d.init->kind == NodeKind::member_expression && !padded_element_type(d.type).empty() &&
      member_path(d.init.get()).first == "input") {
    // The input's scalar elements are 4-vectors: the first component is copied element by element.
    const std::string size = emit_node(c, *d.array_size);
    const std::string value = emit_node(c, *d.init);
    const std::string k = "_" + n + "_i";
    return "metal::array<" + t + ", " + size + "> " + n + ";\n        for(int " + k + " = 0; " + k + " < " + size + "; " +
           k + "++) " + n + "[" + k + "] = " + value + "[" + k + "].x;";
  }
  std::string out = d.array_size ? "metal::array<" + t + ", " + emit_node(c, *d.array_size) + "> " + n : t + " " + n;
  if (d.init) {
    if (d.init->kind == NodeKind::struct_literal) return out + " = {};";
    std::string value = emit_node(c, *d.init);
    if (d.type == "bool") value = one_bool(*d.init, std::move(value));
    out += " = " + value;
  }
  return out + ";";
}

std::string emit_block(Context& c, const Block& block) {
  std::string out = "{\n";
  ++c.indent_level;
  const std::string pad = indentation(c.indent_level);
  for (const NodePtr& s : block.statements) {
    if (!s) continue;
    if (s->kind == NodeKind::return_statement && s->as<ReturnStatement>().value &&
        s->as<ReturnStatement>().value->kind == NodeKind::struct_literal) {
      const StructLiteral& l = s->as<ReturnStatement>().value->as<StructLiteral>();
      out += pad + type_name(l.type_name) + " _ret = {};\n";
      for (const auto& [field, value] : l.fields) out += pad + "_ret." + safe_name(field) + " = " + child(c, value) + ";\n";
      out += pad + "return _ret;\n";
      continue;
    }
    if (s->kind == NodeKind::declaration && s->as<Declaration>().init &&
        s->as<Declaration>().init->kind == NodeKind::struct_literal) {
      const Declaration& d = s->as<Declaration>();
      const std::string n = declare_name(c, d.name);
      c.local_types[d.name] = d.type;
      out += pad + type_name(d.type) + " " + n + " = {};\n";
      for (const auto& [field, value] : d.init->as<StructLiteral>().fields)
        out += pad + n + "." + safe_name(field) + " = " + child(c, value) + ";\n";
      continue;
    }
    std::string t = emit_node(c, *s);
    const bool compound = s->kind == NodeKind::block || s->kind == NodeKind::if_statement ||
                          s->kind == NodeKind::while_statement || s->kind == NodeKind::for_statement;
    if (!compound && !t.empty() && t.back() != ';' && t.back() != '}') t += ';';
    out += pad;
    out += t;
    out += '\n';
  }
  --c.indent_level;
  return out + indentation(c.indent_level) + "}";
}

std::string emit_return(Context& c, const Node& node) {
  const NodePtr& v = node.as<ReturnStatement>().value;
  if (v && v->kind == NodeKind::struct_literal)
    return problem(c, node, "a struct literal can only be returned as a statement of a block", kUnsupported);
  if (v) return "return " + emit_node(c, *v) + ";";
  if (c.in_entry_body && c.stage_kind != "compute") return fragment_output_copies(c) + "return output;";
  return "return;";
}

// The atomic function of a compound assignment, or null.
const char* atomic_update_function(AssignOp op) {
  switch (op) {
    case AssignOp::add: return "atomic_fetch_add_explicit";
    case AssignOp::sub: return "atomic_fetch_sub_explicit";
    case AssignOp::bit_and: return "atomic_fetch_and_explicit";
    case AssignOp::bit_or: return "atomic_fetch_or_explicit";
    case AssignOp::bit_xor: return "atomic_fetch_xor_explicit";
    default: return nullptr;
  }
}

std::string emit_assignment(Context& c, const Node& node) {
  const Assignment& a = node.as<Assignment>();
  const std::string op = kAssignOpText[static_cast<int>(a.op)];
  if (a.left && atomic_ref(c, *a.left)) {
    const char* update = atomic_update_function(a.op);
    if (a.op != AssignOp::assign && !update)
      return problem(c, node, "an atomic takes `=`, `+=`, `-=`, `&=`, `|=`, `^=` or the atomic built-ins, not `" + op + "`",
                     kUnsupported);
    const std::string place = raw(c, *a.left);
    const std::string value = child(c, a.right);
    return std::string(update ? update : "atomic_store_explicit") + "(&" + place + ", " + value + kRelaxed;
  }
  const std::string left = child(c, a.left);
  const std::string right = child(c, a.right);
  if (a.op == AssignOp::mul && a.left && is_matrix_type(expr_type(c, *a.left)))
    return left + " = (" + left + " * " + right + ")";
  return left + " " + op + " " + right;
}

std::string emit_binary(Context& c, const Binary& b) {
  std::string left = child(c, b.left);
  std::string right = child(c, b.right);
  if (b.op == BinaryOp::logical_and || b.op == BinaryOp::logical_or) {
    if (b.left) left = one_bool(*b.left, std::move(left));
    if (b.right) right = one_bool(*b.right, std::move(right));
  }
  const char* op = kBinaryOpText[static_cast<int>(b.op)];
  std::string out;
  out.reserve(left.size() + right.size() + 8);
  out += '(';
  out += left;
  out += ' ';
  out += op;
  out += ' ';
  out += right;
  out += ')';
  return out;
}

// The indices, read as values even where the indexed place is written raw.
std::string index_text(Context& c, const NodeList& indices) {
  const bool saved = c.atomic_target;
  c.atomic_target = false;
  std::string out;
  for (const NodePtr& i : indices) out += "[" + child(c, i) + "]";
  c.atomic_target = saved;
  return out;
}

std::string stage_member_text(Context& c, const Node& at, const std::string& member) {
  if (member == "pos" && !c.in_entry_body && c.stage_kind == "vertex")
    return problem(c, at, "stage.pos can only be written in the vertex stage function itself",
                   "/* stage.pos in a called function */");
  std::string text = stage_builtin_ref(c, member);
  if (text.starts_with("/* unknown"))
    return problem(c, at, "stage." + member + " does not exist in a " + c.stage_kind + " stage", std::move(text));
  return text;
}

std::string emit_index(Context& c, const Node& node) {
  const Index& index = node.as<Index>();
  const Node* object = index.object.get();
  if (!c.atomic_target && atomic_ref(c, node)) return atomic_load(raw(c, node));
  if (object && object->kind == NodeKind::member_expression) {
    const auto path = member_path(object);
    if (path.first == "input" && path.second.size() == 2) {
      const InputBinding* b = c.input_bindings.find(path.second[0] + "." + path.second[1]);
      if (b && b->is_image == 2) {
        const Node* i = index.indices.size() == 1 ? index.indices[0].get() : nullptr;
        if (i && i->kind == NodeKind::integer_literal && i->as<int32_t>() >= 0)
          return b->text + "_" + std::to_string(i->as<int32_t>());
        if (i && i->kind == NodeKind::uint_literal) return b->text + "_" + std::to_string(i->as<uint32_t>());
        return problem(c, node, "input." + path.second[0] + "." + path.second[1] +
                                    " is an image array: the Metal target reads its elements by a literal index only",
                       b->text + "_0");
      }
      if (b && !b->indexed_text.empty()) return fill_template(b->indexed_text, index_text(c, index.indices));
    }
    if (path.first == "stage" && path.second.size() == 1 && path.second[0] == "color") {
      const Node* i = index.indices.size() == 1 ? index.indices[0].get() : nullptr;
      if (i && i->kind == NodeKind::integer_literal && i->as<int32_t>() >= 0)
        return "stage.color" + std::to_string(i->as<int32_t>());
      if (i && i->kind == NodeKind::uint_literal) return "stage.color" + std::to_string(i->as<uint32_t>());
      return problem(c, node, "stage.color takes one non-negative integer literal index", "/* stage.color[?] */");
    }
  }
  std::string text = (object ? emit_node(c, *object) : std::string()) + index_text(c, index.indices);
  if (object && object->kind == NodeKind::member_expression && object->as<Member>().object) {
    const std::string owner = input_block_of(*object->as<Member>().object);
    if (c.vector_padded_fields.contains(owner + "." + object->as<Member>().member)) text += ".x";
  }
  return text;
}

std::string emit_member(Context& c, const Node& node) {
  const Member& m = node.as<Member>();
  const auto path = member_path(&node);
  const std::string& root = path.first;
  const std::vector<std::string>& members = path.second;
  const size_t n = members.size();
  // An input-block field read whole: atomic fields are loaded.
  auto loaded = [&](std::string text) {
    return !c.atomic_target && atomic_ref(c, node) ? atomic_load(text) : text;
  };
  if (!root.empty()) {
    if (root == "stage" && n == 1) return stage_member_text(c, node, members[0]);
    if (root == "in" && n == 1) {
      const InputBinding* b = c.input_bindings.find("in." + members[0]);
      return b ? b->text : "input." + members[0];
    }
    if (root == "out" && n == 1) {
      const InputBinding* b = c.input_bindings.find("out." + members[0]);
      return b ? b->text : "output." + safe_name(members[0]);
    }
    if (root == "input" && n == 2) {
      const InputBinding* b = c.input_bindings.find(members[0] + "." + members[1]);
      if (!b)
        return problem(c, node, "input." + members[0] + "." + members[1] + " is not declared",
                       "/* unresolved input." + members[0] + "." + members[1] + " */");
      return loaded(b->text);
    }
    if (root == "input" && n == 1)
      if (const InputBinding* b = c.input_bindings.find(members[0])) return b->text;
    if (const InputBinding* b = c.input_bindings.find(root + "." + members[0])) {
      std::string out = b->text;
      for (size_t i = 1; i < n; ++i) out += "." + members[i];
      return out;
    }
  }
  return loaded(child(c, m.object) + "." + safe_name(m.member));
}

std::string emit_identifier(Context& c, const std::string& name) {
  if (name == "gl_FragCoord") return "stage.frag_coord";
  if (name == "discard") return "discard_fragment()";
  if (name == "gl_FrontFacing") return "stage.front_facing";
  if (name == "gl_VertexIndex" || name == "gl_VertexID") return "stage.vertex_index";
  if (name == "gl_InstanceIndex" || name == "gl_InstanceID") return "stage.instance_index";
  if (!c.renames.empty())
    if (auto r = c.renames.find(name); r != c.renames.end()) return atomic_read(c, name, r->second);
  return atomic_read(c, name, safe_name(name));
}

std::string float_text(Context& c, const Node& at, float value) {
  if (!std::isfinite(value)) return problem(c, at, "a float literal out of range", "/* float out of range */");
  return format_float_literal(shortest_float_text(value));
}

std::string join_arguments(Context& c, const NodeList& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + child(c, args[i]);
  return out;
}

const char* comparison_operator(std::string_view name) {
  if (name == "lessThan") return " < ";
  if (name == "greaterThan") return " > ";
  if (name == "lessThanEqual") return " <= ";
  if (name == "greaterThanEqual") return " >= ";
  if (name == "equal") return " == ";
  if (name == "notEqual") return " != ";
  return nullptr;
}

bool is_square_matrix_name(std::string_view name) {
  static const StringSet names{"mat2", "float2x2", "mat3", "float3x3", "mat4", "float4x4"};
  return names.contains(name);
}

// "int" or "intN" at the width of a type (its canonical spelling).
std::string int_at_width(std::string_view type) {
  const int32_t width = component_count(canonical_type_spelling(type));
  return width > 1 ? "int" + std::to_string(width) : "int";
}

bool is_signed(std::string_view type) { return scalar_type_of(canonical_type_spelling(type)) == "int"; }

// Whether reading the expression twice is the same as reading it once: names, literals,
// members and elements of such with such indices (no call, assignment or update).
bool reads_alike(const Node* n) {
  if (!n) return false;
  switch (n->kind) {
    case NodeKind::identifier:
    case NodeKind::integer_literal:
    case NodeKind::uint_literal:
    case NodeKind::float_literal:
    case NodeKind::double_literal:
    case NodeKind::boolean_literal: return true;
    case NodeKind::member_expression: return reads_alike(n->as<Member>().object.get());
    case NodeKind::index_expression: {
      const Index& i = n->as<Index>();
      for (const NodePtr& k : i.indices)
        if (!reads_alike(k.get())) return false;
      return reads_alike(i.object.get());
    }
    default: return false;
  }
}

// Writes a helper function once per text; its name ends in one "_", which no escaped name does
// (safe_name gives such a name only to a reserved word).
void add_helper(Context& c, const std::string& key, const std::string& text) {
  if (c.helpers.insert(key).second) c.helper_defs += text;
}

// findMSB of a signed argument through a function, which reads it once.
std::string signed_msb_call(Context& c, const std::string& type, const std::string& x) {
  add_helper(c, "find_msb_ " + type,
             type + " find_msb_(" + type + " x) { return 31 - " + type + "(clz(x ^ (x >> 31))); }\n\n");
  return "find_msb_(" + x + ")";
}

// atomicCompSwap through a function that retries the weak exchange until it succeeds or sees
// another value; it gives the value found, as the other atomics do.
std::string comp_swap_call(Context& c, const Node& place, const std::string& compare, const std::string& value) {
  const Node* whole = place.kind == NodeKind::index_expression ? place.as<Index>().object.get() : &place;
  const bool shared = whole && whole->kind == NodeKind::identifier && c.atomic_shared.contains(whole->as<std::string>());
  const std::string element = !shared && expr_type(c, place) == "int" ? "int" : "uint";
  const std::string pointer = std::string(shared ? "threadgroup" : "device") + " atomic_" + element + "*";
  add_helper(c, "atomic_comp_swap_ " + pointer,
             element + " atomic_comp_swap_(" + pointer + " place, " + element + " compare, " + element +
                 " value) {\n    " + element +
                 " expected = compare;\n    while (!atomic_compare_exchange_weak_explicit(place, &expected, value, "
                 "metal::memory_order_relaxed, metal::memory_order_relaxed) && expected == compare) {\n    }\n"
                 "    return expected;\n}\n\n");
  return "atomic_comp_swap_(&" + raw(c, place) + ", " + compare + ", " + value + ")";
}

struct CallParts {
  const Node& node;
  const std::string& name;
  const NodeList& args;
  size_t n;
};

// A texture built-in, or empty when the call is none.
std::string emit_texture_call(Context& c, const CallParts& p) {
  const std::string& name = p.name;
  const size_t needed = name == "textureLod" || name == "textureCompare" || name == "texelFetch" ? 3 : 2;
  const bool texture = name == "texture" || name == "textureLod" || name == "texelFetch" || name == "textureSize" ||
                       name == "textureGather" || name == "textureCompare";
  if (!texture || p.n < needed || !p.args[0]) return {};
  const Node& image = *p.args[0];
  const std::string type = image_type_of(c, image);
  const std::string t = emit_node(c, image);
  const std::string s = sampler_ref(c.in_entry_body, c.use_samplers_struct, t + "_sampler");
  auto arg = [&](size_t i) { return child(c, p.args[i]); };
  if (name == "textureSize") {
    const std::string level = is_storage_image_type(type) ? std::string() : "uint(" + arg(1) + ")";
    const std::string w = t + ".get_width(" + level + ")";
    // A line array has its layers beside its width, and no height.
    if (type == "image1DArray") return "int2(" + w + ", " + t + ".get_array_size())";
    const std::string wh = w + ", " + t + ".get_height(" + level + ")";
    if (image_size_components(type) == 3)
      return is_3d_image(type) ? "int3(" + wh + ", " + t + ".get_depth(" + level + "))"
                               : "int3(" + wh + ", " + t + ".get_array_size())";
    return "int2(" + wh + ")";
  }
  const std::string coordinates = arg(1);
  if (name == "texelFetch") return t + ".read(" + texel_coords(c, image, coordinates) + ", uint(" + arg(2) + "))";
  // Sampling: an array image's layer is split off and rounded to the nearest layer.
  const bool cube_array = type == "imageCubeArray";
  const bool array = is_array_image(type) || cube_array;
  const bool line = type == "image1DArray";
  const char* position = line ? ".x" : cube_array ? ".xyz" : ".xy";
  const char* layer = line ? ".y" : cube_array ? ".w" : ".z";
  const std::string at =
      !array ? coordinates : coordinates + position + ", uint(floor(" + coordinates + layer + " + 0.5))";
  if (name == "texture")
    return t + ".sample(" + s + ", " + at + (c.stage_kind == "fragment" ? "" : ", level(0.0)") + ")";
  if (name == "textureLod") return t + ".sample(" + s + ", " + at + ", level(" + arg(2) + "))";
  if (name == "textureCompare") return t + ".sample_compare(" + s + ", " + at + ", " + arg(2) + ")";
  // textureGather
  if (p.n >= 3 && p.args[2] && p.args[2]->kind != NodeKind::integer_literal && p.args[2]->kind != NodeKind::uint_literal)
    problem(c, p.node, "the component of textureGather must be an integer literal", {});
  static const char* const kComponents[4] = {"component::x", "component::y", "component::z", "component::w"};
  const char* component = kComponents[gather_component(p.node)];
  if (array) return t + ".gather(" + s + ", " + at + ", int2(0), " + component + ")";
  if (type == "imageCube") return t + ".gather(" + s + ", " + coordinates + ", " + component + ")";
  return t + ".gather(" + s + ", " + coordinates + ", int2(0), " + component + ")";
}

// Whether the function's parameters are the arguments' types, one for one (an untyped argument
// fits any).
bool takes_arguments(const FunctionDefinition& f, const NodeList& args) {
  if (f.parameters.size() != args.size()) return false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& type = args[i] ? args[i]->type : std::string();
    if (!type.empty() &&
        canonical_type_spelling(f.parameters[i]->as<Variable>().type) != canonical_type_spelling(type))
      return false;
  }
  return true;
}

bool takes_resources(const NodeList& declarations, const FunctionDefinition& f) {
  for (const NodePtr& p : f.parameters) {
    const std::string& type = p->as<Variable>().type;
    if (is_sampled_image_type(type) || find_input_block(declarations, type)) return true;
  }
  return false;
}

// The stage record first, for every module function but instance_overrides.
std::string stage_argument(const Context& c, const FunctionDefinition& f, bool more) {
  if (c.stage_var.empty() || f.name == "instance_overrides") return {};
  return c.stage_var + (more ? ", " : "");
}

// A module function taking images or input blocks: samplers and flattened image fields follow.
std::string emit_resource_call(Context& c, const FunctionDefinition& f, const NodeList& args) {
  const NodeList& declarations = declarations_of(c);
  std::string out = safe_name(f.name) + "(" + stage_argument(c, f, true);
  for (size_t i = 0; i < args.size(); ++i) {
    const Variable& p = f.parameters[i]->as<Variable>();
    const std::string a = child(c, args[i]);
    out += (i ? ", " : "") + a;
    if (is_sampled_image_type(p.type)) out += ", " + sampler_ref(c.in_entry_body, c.use_samplers_struct, a + "_sampler");
    const InputBlock* block = find_input_block(declarations, p.type);
    if (!block) continue;
    std::string q = a;
    const auto path = member_path(args[i].get());
    if (path.first == "input" && path.second.size() == 1) q = safe_name(path.second[0]);
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable) continue;
      const Variable& field = m->as<Variable>();
      if (field.type.find("image") == std::string::npos) continue;
      const std::string flat = q + "_" + field.name;
      out += ", " + flat;
      if (is_sampled_image_type(field.type))
        out += ", " + sampler_ref(c.in_entry_body, c.use_samplers_struct, flat + "_sampler");
    }
  }
  return out + ")";
}


// The built-ins Metal writes in a form of its own or under another name.
bool is_special_builtin(std::string_view name) {
  static const StringSet names{
      "texture", "textureLod", "texelFetch", "textureSize", "textureGather", "textureCompare", "barrier",
      "atomicCompSwap", "atomicAdd", "atomicMin", "atomicMax", "atomicAnd", "atomicOr", "atomicXor", "atomicExchange",
      "imageStore", "imageLoad", "bit_extract", "bit_insert", "bit_reverse", "floatBitsToInt", "floatBitsToUint",
      "intBitsToFloat", "uintBitsToFloat", "findMSB", "findLSB", "atan", "mix", "lessThan", "greaterThan",
      "lessThanEqual", "greaterThanEqual", "equal", "notEqual", "mod", "inversesqrt", "dFdx", "dFdy", "bitCount",
      "packUnorm4x8", "packSnorm4x8", "unpackUnorm4x8", "unpackSnorm4x8"};
  return names.contains(name);
}

// A built-in of is_special_builtin, or empty when its arguments fit no form (it is then a plain call).
std::string emit_builtin_call(Context& c, const CallParts& p) {
  const std::string& name = p.name;
  const NodeList& args = p.args;
  const size_t n = p.n;
  auto arg = [&](size_t i) { return child(c, args[i]); };
  auto type = [&](size_t i) { return args[i] ? expr_type(c, *args[i]) : std::string(); };
  if (std::string texture = emit_texture_call(c, p); !texture.empty()) return texture;
  if (name == "barrier" && n == 0) return "metal::threadgroup_barrier(metal::mem_flags::mem_threadgroup)";
  if (name == "atomicCompSwap" && n == 3 && args[0]) return comp_swap_call(c, *args[0], arg(1), arg(2));
  if (const char* atomic = atomic_function(name); atomic && n >= 2) {
    const std::string place = args[0] ? raw(c, *args[0]) : std::string();
    return std::string(atomic) + "(&" + place + ", " + arg(1) + kRelaxed;
  }
  if (name == "imageStore" && n == 3 && args[0])
    return arg(0) + ".write(" + arg(2) + ", " + texel_coords(c, *args[0], arg(1)) + ")";
  if (name == "imageLoad" && n == 2 && args[0]) return arg(0) + ".read(" + texel_coords(c, *args[0], arg(1)) + ")";
  if (name == "bit_extract" && n == 3) return "extract_bits(" + arg(0) + ", uint(" + arg(1) + "), uint(" + arg(2) + "))";
  if (name == "bit_insert" && n == 4)
    return "insert_bits(" + arg(0) + ", " + arg(1) + ", uint(" + arg(2) + "), uint(" + arg(3) + "))";
  if (n == 1) {
    if (name == "bit_reverse") return "reverse_bits(" + arg(0) + ")";
    if (name == "floatBitsToInt") return "as_type<" + int_at_width(type(0)) + ">(" + arg(0) + ")";
    if (name == "floatBitsToUint") return "as_type<" + type_name("u" + int_at_width(type(0))) + ">(" + arg(0) + ")";
    if (name == "intBitsToFloat" || name == "uintBitsToFloat") {
      const int32_t width = component_count(canonical_type_spelling(type(0)));
      return "as_type<" + std::string(width > 1 ? "float" + std::to_string(width) : "float") + ">(" + arg(0) + ")";
    }
    // Bit positions, -1 for 0: Metal's clz and ctz count zero bits (32 for 0).
    if (name == "findMSB") {
      const std::string x = arg(0), i = int_at_width(type(0));
      // A negative value's highest bit is its highest zero bit.
      if (is_signed(type(0)))
        return reads_alike(args[0].get()) ? "(31 - " + i + "(clz(" + x + " ^ (" + x + " >> 31))))"
                                          : signed_msb_call(c, i, x);
      return "(31 - " + i + "(clz(" + x + ")))";
    }
    if (name == "findLSB") return "((" + int_at_width(type(0)) + "(ctz(" + arg(0) + ")) + 1) % 33 - 1)";
  }
  if (name == "atan" && n == 2) return "atan2(" + arg(0) + ", " + arg(1) + ")";
  if (name == "mix" && n == 3 && type(2).starts_with("bool"))
    return "select(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
  if (const char* op = comparison_operator(name); op && n == 2) return "(" + arg(0) + op + arg(1) + ")";
  // The floored remainder of ZEDE, not fmod's truncated one.
  if (name == "mod" && n == 2) {
    const std::string a = arg(0), b = arg(1);
    const std::string ta = type_name(canonical_type_spelling(type(0))), tb = type_name(canonical_type_spelling(type(1)));
    if ((reads_alike(args[0].get()) && reads_alike(args[1].get())) || ta.empty() || tb.empty())
      return "(" + a + " - " + b + " * floor(" + a + " / " + b + "))";
    // An argument with a call or a write is read once, through a function.
    add_helper(c, "mod_ " + ta + " " + tb,
               ta + " mod_(" + ta + " x, " + tb + " y) { return x - y * floor(x / y); }\n\n");
    return "mod_(" + a + ", " + b + ")";
  }
  // The rest are plain renames (mod and findLSB/findMSB took their forms above).
  if (const char* renamed = msl_intrinsic_name(name)) return std::string(renamed) + "(" + join_arguments(c, args) + ")";
  return {};
}

std::string emit_call(Context& c, const Node& node) {
  const Call& call = node.as<Call>();
  const NodeList& args = call.arguments;
  const size_t n = args.size();
  if (!call.callee) return "(" + join_arguments(c, args) + ")";
  if (call.callee->kind != NodeKind::identifier) return emit_node(c, *call.callee) + "(" + join_arguments(c, args) + ")";
  const std::string& name = call.callee->as<std::string>();
  auto arg = [&](size_t i) { return child(c, args[i]); };
  auto type = [&](size_t i) { return args[i] ? expr_type(c, *args[i]) : std::string(); };
  // Calls of vector, matrix and scalar type names are constructors, which keep their Metal type
  // names (a cast is no call of a reserved word); a function ending in a digit ("atan2") is none.
  const std::string mapped = type_name(name);
  const bool constructor = is_metal_type_spelling(mapped);
  const std::string& metal_type = constructor ? mapped : name;
  // A vector from one scalar: Metal takes no single-scalar vector constructor in every form.
  if (const int32_t width = constructor ? vector_width(metal_type) : 0; width > 0 && n == 1 && args[0]) {
    const Node& a = *args[0];
    if ((a.type.empty() && !has_swizzle(a)) || (!a.type.empty() && is_scalar_type(a.type))) {
      const std::string x = arg(0);
      // An argument with a call or a write is read once: the scalar at the element type, splat.
      if (!reads_alike(&a)) {
        const std::string scalar = scalar_type_of(metal_type);
        const bool cast = a.kind == NodeKind::call_expression && a.as<Call>().callee &&
                          a.as<Call>().callee->kind == NodeKind::identifier &&
                          a.as<Call>().callee->as<std::string>() == scalar;
        return metal_type + "(" + (cast ? x : scalar + "(" + x + ")") + ")";
      }
      std::string out = metal_type + "(" + x;
      for (int32_t i = 1; i < width; ++i) out += ", " + x;
      return out + ")";
    }
  }
  if (constructor && is_square_matrix_name(name) && n >= 2) return metal_type + "(" + join_arguments(c, args) + ")";
  if (n == 1 && (name == "float3x3" || name == "mat3") && (type(0) == "mat4" || type(0) == "float4x4")) {
    const std::string m = arg(0);
    return "float3x3(" + m + "[0].xyz, " + m + "[1].xyz, " + m + "[2].xyz)";
  }
  if (n == 1 && (name == "float4x4" || name == "mat4") && (type(0) == "mat3" || type(0) == "float3x3")) {
    const std::string m = arg(0);
    return "float4x4(float4(" + m + "[0], 0.0), float4(" + m + "[1], 0.0), float4(" + m +
           "[2], 0.0), float4(0.0, 0.0, 0.0, 1.0))";
  }
  if (constructor && n == 1 && is_square_matrix_name(name)) return metal_type + "(" + arg(0) + ")";
  const NodeList& declarations = declarations_of(c);
  const std::vector<const Node*>& candidates = functions_named(c, name);
  const Node* chosen = candidates.empty() ? nullptr : choose_overload(candidates, args);
  const FunctionDefinition* f = chosen ? &chosen->as<FunctionDefinition>() : nullptr;
  if (f && f->parameters.size() != n) f = nullptr;
  // A module function of a built-in's name is called when its parameters take the arguments.
  if (is_special_builtin(name) && !(f && f->body && takes_arguments(*f, args)))
    if (std::string text = emit_builtin_call(c, {node, name, args, n}); !text.empty()) return text;
  if (f && n > 0 && takes_resources(declarations, *f)) return emit_resource_call(c, *f, args);
  // A constructor keeps its Metal type name, a built-in (no module function of the name) its own
  // ("atan2" is reserved only so that a module function never takes it), a module function its
  // safe name.
  const std::string callee = constructor ? metal_type : candidates.empty() ? name : emit_identifier(c, name);
  std::string out = callee + "(" + (f ? stage_argument(c, *f, n > 0) : std::string());
  for (size_t i = 0; i < n; ++i) {
    std::string a = arg(i);
    const Variable* p = f ? &f->parameters[i]->as<Variable>() : nullptr;
    // An input's scalar array holds 4-vectors: the parameter gets the first components.
    if (p && p->array_size > 0 && !padded_element_type(p->type).empty() && args[i] &&
        args[i]->kind == NodeKind::member_expression && member_path(args[i].get()).first == "input") {
      std::string list = "metal::array<" + type_name(p->type) + ", " + std::to_string(p->array_size) + ">{";
      for (int32_t k = 0; k < p->array_size; ++k) list += (k ? ", " : "") + a + "[" + std::to_string(k) + "].x";
      a = list + "}";
    }
    out += (i ? ", " : "") + a;
  }
  return out + ")";
}

}  // namespace

std::string emit_node(Context& c, const Node& node) {
  switch (node.kind) {
    case NodeKind::block: return emit_block(c, node.as<Block>());
    case NodeKind::return_statement: return emit_return(c, node);
    case NodeKind::if_statement: {
      const IfStatement& s = node.as<IfStatement>();
      std::string out = "if (" + condition_text(c, s.condition) + ") " + child(c, s.consequence);
      if (s.alternative) out += " else " + emit_node(c, *s.alternative);
      return out;
    }
    case NodeKind::while_statement: {
      const WhileStatement& s = node.as<WhileStatement>();
      std::string body = child(c, s.body);
      return "while (" + loop_condition(c, s.condition) + ") " + body;
    }
    case NodeKind::for_statement: {
      const ForStatement& s = node.as<ForStatement>();
      std::string init = child(c, s.init);
      if (!init.empty() && init.back() == ';') init.pop_back();
      std::string body = child(c, s.body);
      std::string update = child(c, s.update);
      std::string condition = loop_condition(c, s.condition);
      return "for (" + init + "; " + condition + "; " + update + ") " + body;
    }
    case NodeKind::declaration: return emit_declaration(c, node);
    case NodeKind::assignment_expression: return emit_assignment(c, node);
    case NodeKind::binary_expression: return emit_binary(c, node.as<Binary>());
    case NodeKind::ternary_expression: {
      const Ternary& t = node.as<Ternary>();
      std::string condition = child(c, t.condition);
      std::string yes = child(c, t.consequence);
      return "(" + condition + " ? " + yes + " : " + child(c, t.alternative) + ")";
    }
    case NodeKind::unary_expression: {
      const Unary& u = node.as<Unary>();
      std::string operand = child(c, u.operand);
      if (u.operand && needs_parens_under_unary(*u.operand)) operand = "(" + operand + ")";
      return kUnaryOpText[static_cast<int>(u.op)] + operand;
    }
    case NodeKind::update_expression: {
      const Update& u = node.as<Update>();
      if (u.operand && atomic_ref(c, *u.operand))
        return problem(c, node, "an atomic takes `+=` or the atomic built-ins, not `" +
                                    std::string(u.increment ? "++" : "--") + "`",
                       kUnsupported);
      const std::string operand = child(c, u.operand);
      const char* op = u.increment ? "++" : "--";
      return u.postfix ? operand + op : op + operand;
    }
    case NodeKind::call_expression: return emit_call(c, node);
    case NodeKind::index_expression: return emit_index(c, node);
    case NodeKind::member_expression: return emit_member(c, node);
    case NodeKind::identifier: return emit_identifier(c, node.as<std::string>());
    case NodeKind::integer_literal: return std::to_string(node.as<int32_t>());
    case NodeKind::uint_literal: return std::to_string(node.as<uint32_t>()) + "u";
    case NodeKind::float_literal: return float_text(c, node, node.as<float>());
    case NodeKind::double_literal: return float_text(c, node, static_cast<float>(node.as<double>()));
    case NodeKind::boolean_literal: return node.as<bool>() ? "true" : "false";
    case NodeKind::nan_literal: return "as_type<float>(0x7FC00000u)";
    default: return problem(c, node, std::string("a ") + kind_name(node.kind) + " cannot be written here", kUnsupported);
  }
}

CalledFunctions functions_reached_from(Context& c, std::vector<std::string> names) {
  CalledFunctions out;
  const NodeList& declarations = declarations_of(c);
  StringSet seen;
  for (const std::string& name : names) seen.insert(name);
  reach_called_functions(declarations, names, seen);
  for (const std::string& name : names) {
    const std::vector<const Node*>& definitions = functions_named(c, name);
    const size_t before = out.functions.size();
    for (const Node* d : definitions)
      if (d->as<FunctionDefinition>().body) out.functions.push_back(d);
    // A declaration alone: a built-in, or a function nobody defines.
    if (!definitions.empty() && out.functions.size() == before && !is_builtin_function(name))
      problem(c, *definitions[0], "`" + name + "` is called but has no body", {});
  }
  out.names = std::move(names);
  return out;
}

CalledFunctions called_functions(Context& c, const Node* body, bool derived_mvp) {
  if (!body) return {};
  std::vector<std::string> names;
  StringSet seen;
  if (derived_mvp) names.push_back("get_mvp"), seen.insert("get_mvp");
  if (c.instanced) names.push_back("instance_overrides"), seen.insert("instance_overrides");
  collect_called_names(body, names, seen);
  return functions_reached_from(c, std::move(names));
}

std::string emit_prototypes(const Context& c, const CalledFunctions& functions) {
  const NodeList& declarations = declarations_of(c);
  std::string out;
  for (const Node* node : functions.functions) {
    const FunctionDefinition& f = node->as<FunctionDefinition>();
    std::string p = emit_params(declarations, f.parameters).text;
    if (!c.stage_param.empty() && f.name != "instance_overrides") p = p.empty() ? c.stage_param : c.stage_param + ", " + p;
    out += type_name(f.return_type) + " " + safe_name(f.name) + "(" + p + ");\n";
  }
  return out.empty() ? out : out + "\n";
}

std::string emit_definitions(Context& c, const CalledFunctions& functions) {
  std::string out;
  for (const Node* f : functions.functions) out += emit_function(c, *f);
  return out;
}

std::string emit_function(Context& c, const Node& function) {
  const FunctionDefinition& f = function.as<FunctionDefinition>();
  if (!f.body) return problem(c, function, "`" + f.name + "` is called but has no body", {});
  const NodeList& declarations = declarations_of(c);
  SymbolMap saved_types = std::move(c.local_types);
  SymbolMap saved_renames = std::move(c.renames);
  OrderedTextMap<InputBinding> saved_bindings = c.input_bindings;
  const bool saved_entry = c.in_entry_body;
  const uint32_t saved_indent = c.indent_level;
  c.local_types.clear();
  c.renames.clear();
  c.in_entry_body = false;
  c.indent_level = 0;
  for (const NodePtr& p : f.parameters) {
    const Variable& v = p->as<Variable>();
    c.local_types[v.name] = v.type;
    // A module-level binding of the parameter's name is hidden inside the function.
    const std::string prefix = v.name + ".";
    OrderedTextMap<InputBinding> kept;
    for (const auto& [key, binding] : c.input_bindings.entries())
      if (!key.starts_with(prefix)) kept.set(key, binding);
    c.input_bindings = std::move(kept);
    if (is_sampled_image_type(v.type)) c.local_types[v.name + "_sampler"] = "imageSampler";
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable) continue;
      const Variable& field = m->as<Variable>();
      if (field.type.find("image") == std::string::npos) continue;
      const std::string flat = safe_name(v.name) + "_" + field.name;
      c.input_bindings.set(prefix + field.name, {flat, field.type, 1, 0, {}});
      if (is_sampled_image_type(field.type)) c.local_types[flat + "_sampler"] = "imageSampler";
    }
  }
  const ParameterList parameters = emit_params(declarations, f.parameters);
  if (!parameters.error.empty()) problem(c, function, parameters.error, {});
  std::string params = parameters.text;
  if (!c.stage_param.empty() && f.name != "instance_overrides")
    params = params.empty() ? c.stage_param : c.stage_param + ", " + params;
  const std::string prefix = has_meta(f.metas, "noinline") ? "__attribute__((noinline)) " : "";
  const std::string body = emit_node(c, *f.body);
  c.local_types = std::move(saved_types);
  c.renames = std::move(saved_renames);
  c.input_bindings = std::move(saved_bindings);
  c.in_entry_body = saved_entry;
  c.indent_level = saved_indent;
  return prefix + type_name(f.return_type) + " " + safe_name(f.name) + "(" + params + ")" + body + "\n\n";
}

std::string access_qualifier(const NodeList& metas) {
  for (const NodePtr& m : metas) {
    if (!m || m->kind != NodeKind::meta) continue;
    const std::string& name = m->as<Meta>().name;
    if (name == "readonly" || name == "gl.readonly") return "access::read";
    if (name == "writeonly" || name == "gl.writeonly") return "access::write";
    if (name == "readwrite") return "access::read_write";
  }
  return "access::read_write";
}

void FlattenedResource::operator()(std::string_view member) const {
  if (mode != 1 || source.empty()) return;
  const Resource& last = source.back();
  auto copy = [&](std::vector<Resource>& list, int32_t slot, const std::string& owner) {
    Resource r = member_resource(last.name, last.type, owner, slot, last.array, last.access, last.reserved);
    r.input = owner + "." + std::string(member);
    r.target = owner + "_" + std::string(member);
    list.push_back(std::move(r));
  };
  copy(first, first_slot, first_owner);
  copy(second, second_slot, second_owner);
}

}  // namespace emslc::msl
