// The type pass: declaration sweeps, function typing with scopes and the stage
// variables, the node walk with its call, member and identifier rules, overload
// choice, and the built-in tables the call rules use.

#include "shader_compiler/sema/emslc.infer.h"

#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/sema/emslc.types.h"

namespace emslc {

namespace {

const std::string kEmpty;

constexpr const char* kGenericMath[] = {
    "abs",  "sign",      "floor",   "ceil",    "round", "fract",    "sqrt",        "exp",   "log",       "exp2",
    "log2", "sin",       "cos",     "tan",     "asin",  "acos",     "atan",        "sinh",  "cosh",      "tanh",
    "normalize", "reflect", "refract", "cross", "min",  "max",      "clamp",       "mix",   "smoothstep", "step",
    "pow",  "mod",       "modf",    "transpose", "inverse", "dFdx", "dFdy",        "fwidth", "inversesqrt", "trunc",
    "roundEven", "saturate", "negate", "faceforward",
};

struct CallRow {
  const char* result;
  std::vector<const char*> names;
};

const std::vector<CallRow>& call_rows() {
  static const std::vector<CallRow> rows = {
      {"float",
       {"length", "distance", "dot", "determinant", "textureCompare", "intBitsToFloat", "uintBitsToFloat", "atan2"}},
      {"bool4", {"lessThan", "greaterThan", "lessThanEqual", "greaterThanEqual", "equal", "notEqual"}},
      {"bool", {"any", "all", "isnan", "isinf", "check_flag"}},
      {"float4",
       {"texture", "textureLod", "texelFetch", "textureGather", "textureProjLod", "unpackUnorm4x8", "unpackSnorm4x8"}},
      {"float2", {"unpackHalf2x16"}},
      {"int2", {"textureSize", "_vn_textureSize"}},
      {"uint",
       {"atomicAdd", "atomicMin", "atomicMax", "atomicAnd", "atomicOr", "atomicXor", "atomicExchange", "atomicCompSwap",
        "bit_extract", "bit_insert", "bit_reverse", "packUnorm4x8", "packSnorm4x8", "packHalf2x16",
        "floatBitsToUint"}},
      {"int", {"bitCount", "findLSB", "findMSB", "floatBitsToInt"}},
      {"void", {"barrier"}},
  };
  return rows;
}

struct StageRow {
  std::string_view stage, name;
  const char* type;
};
constexpr StageRow kStageBuiltins[] = {
    {"vertex", "pos", "float4"},           {"vertex", "point_size", "float"},
    {"vertex", "vertex_index", "uint"},    {"vertex", "instance_index", "uint"},
    {"fragment", "frag_depth", "float"},   {"fragment", "frag_coord", "float4"},
    {"compute", "group_size", "uint3"},    {"compute", "group_count", "uint3"},
    {"compute", "group_id", "uint3"},      {"compute", "global_id", "uint3"},
    {"compute", "local_id", "uint3"},      {"compute", "local_index", "uint"},
};

Position position_of(const Node& n) {
  return {static_cast<int32_t>(n.start_row), static_cast<int32_t>(n.start_column)};
}

// The type of a parameter or field: written type, plus "[]" for an array.
std::string variable_type(const Variable& v) { return v.array_size != 0 ? v.type + "[]" : v.type; }

// A reference from the written type at the start of `n` to the declaration of that type.
void reference_type(TypeEnv& env, const Node& n, const std::string& written) {
  auto it = env.type_positions.find(written);
  if (it == env.type_positions.end()) return;
  env.references.push_back({n.start_row, n.start_column, n.start_row,
                            n.start_column + static_cast<uint32_t>(written.size()), it->second});
}

void reference_span(TypeEnv& env, const Node& n, Position target) {
  env.references.push_back({n.start_row, n.start_column, n.end_row, n.end_column, target});
}

void record_fields(TypeEnv& env, const std::string& name, const NodeList& fields, bool with_references) {
  SymbolMap& types = env.struct_fields[name];
  TextMap<Position>& positions = env.field_positions[name];
  for (const NodePtr& f : fields) {
    const Variable& v = f->as<Variable>();
    types[v.name] = variable_type(v);
    positions[v.name] = position_of(*f);
    if (with_references) reference_type(env, *f, v.type);
  }
}

void type_child(const NodePtr& n, TypeEnv& env, Scope& scope, TypeContext& context) {
  if (n) type_node(*n, env, scope, context);
}

void maybe_capture(TypeEnv& env, const Scope& scope, TypeContext& context, bool passed) {
  if (context.cursor >= 0 && !context.captured && passed) capture_visible_variables(env, scope, context);
}

// The bool vector as wide as `type`; "bool" for scalars and unknown widths.
std::string bool_of_width(std::string_view type) {
  int32_t n = component_count(type);
  return n >= 2 ? "bool" + std::to_string(n) : "bool";
}

void type_call(Node& node, TypeEnv& env, Scope& scope, TypeContext& context) {
  Call& call = node.as<Call>();
  if (call.callee && call.callee->kind == NodeKind::identifier) {
    std::string& name = call.callee->as<std::string>();
    name = canonical_builtin_name(name);
  }
  type_child(call.callee, env, scope, context);
  for (const NodePtr& a : call.arguments) type_child(a, env, scope, context);
  if (!call.callee || call.callee->kind != NodeKind::identifier) return;
  const std::string& name = call.callee->as<std::string>();
  auto arg_type = [&call](size_t i) -> const std::string& {
    return i < call.arguments.size() && call.arguments[i] ? call.arguments[i]->type : kEmpty;
  };

  if (auto it = env.function_positions.find(name); it != env.function_positions.end())
    reference_span(env, *call.callee, it->second);
  const SymbolMap& names = type_name_table();
  if (auto it = names.find(name); it != names.end()) {
    node.type = it->second;
    return;
  }
  if (generic_math_builtins().contains(name)) {
    if (call.arguments.empty()) return;
    if (name == "step" || name == "smoothstep") {
      // Their value takes the shape of the last argument (a scalar edge with a vector x).
      node.type = arg_type(call.arguments.size() - 1);
    } else if (name == "transpose") {
      auto [columns, rows] = matrix_shape(arg_type(0));
      node.type = columns != rows ? matrix_type_name(rows, columns) : arg_type(0);
    } else {
      node.type = arg_type(0);
    }
    return;
  }
  if (name == "textureSize" && !call.arguments.empty()) {
    int32_t n = image_size_components(arg_type(0));
    node.type = n == 1 ? "int" : n == 3 ? "int3" : "int2";
    return;
  }
  const SymbolMap& fixed = builtin_call_types();
  if (auto it = fixed.find(name); it != fixed.end()) {
    if (name == "atan2" && !call.arguments.empty()) node.type = arg_type(0);
    else if ((name == "isnan" || name == "isinf") && !call.arguments.empty()) node.type = bool_of_width(arg_type(0));
    else node.type = it->second;
    return;
  }
  if (auto it = env.functions.find(name); it != env.functions.end() && it->second.overloads.size() > 1) {
    std::vector<std::string> types;
    types.reserve(call.arguments.size());
    for (size_t i = 0; i < call.arguments.size(); ++i) types.push_back(arg_type(i));
    if (const Overload* o = find_overload(it->second.overloads, types)) {
      node.type = o->return_type;
      return;
    }
  }
  if (auto it = env.call_types.find(name); it != env.call_types.end()) node.type = it->second;
}

void type_member(Node& node, TypeEnv& env, Scope& scope, TypeContext& context) {
  Member& m = node.as<Member>();
  if (!m.object) return;
  type_node(*m.object, env, scope, context);
  if (m.object->kind == NodeKind::identifier && m.object->as<std::string>() == "stage") {
    if (const char* t = stage_builtin_type(context.stage, m.member)) node.type = t;
    return;
  }
  const std::string& object_type = m.object->type;
  if (object_type.empty()) return;
  if (auto s = env.struct_fields.find(object_type); s != env.struct_fields.end()) {
    if (auto f = s->second.find(m.member); f != s->second.end()) {
      if (auto p = env.field_positions.find(object_type); p != env.field_positions.end())
        if (auto fp = p->second.find(m.member); fp != p->second.end()) {
          uint32_t length = static_cast<uint32_t>(m.member.size());
          uint32_t start = node.end_column >= length ? node.end_column - length : 0;
          env.references.push_back({node.end_row, start, node.end_row, node.end_column, fp->second});
        }
      node.type = f->second;
      return;
    }
  }
  node.type = swizzle_type(object_type, m.member);
}

void type_identifier(Node& node, TypeEnv& env, const Scope& scope) {
  const std::string& name = node.as<std::string>();
  if (const ScopedVariable* v = scope.lookup(name); v && !v->type.empty()) {
    reference_span(env, node, v->position);
    node.type = v->type;
    return;
  }
  std::string type;
  const SymbolMap& names = type_name_table();
  if (auto it = names.find(name); it != names.end()) type = it->second;
  if (type.empty())
    if (auto it = env.globals.find(name); it != env.globals.end()) type = it->second;
  node.type = std::move(type);
}

void type_block(Node& node, TypeEnv& env, Scope& parent, TypeContext& context) {
  Scope scope(&parent);
  for (const NodePtr& s : node.as<Block>().statements) {
    if (!s) continue;
    maybe_capture(env, scope, context, context.cursor < static_cast<int64_t>(s->start_byte));
    type_node(*s, env, scope, context);
  }
  maybe_capture(env, scope, context, context.cursor <= static_cast<int64_t>(node.end_byte));
}

void type_stage_function(Node& node, TypeEnv& env, TypeContext& context) {
  StageFunction& f = node.as<StageFunction>();
  if (!f.body) return;
  const std::string& stage = f.stage;
  Scope scope;
  SymbolMap& input_types = env.struct_fields["__input"];
  TextMap<Position>& input_positions = env.field_positions["__input"];
  input_types.clear();
  input_positions.clear();
  for (const NodePtr& p : f.parameters) {
    const Variable& v = p->as<Variable>();
    std::string type = variable_type(v);
    scope.declare(v.name, type, static_cast<int32_t>(p->start_row), static_cast<int32_t>(p->start_column));
    input_types[v.name] = type;
    auto declared = env.type_positions.find(v.type);
    input_positions[v.name] = declared != env.type_positions.end() ? declared->second : position_of(*p);
    reference_type(env, *p, v.type);
  }
  Position at = position_of(node);
  scope.declare("input", "__input", at.row, at.column);
  scope.declare("stage", "__stage_" + stage, at.row, at.column + 1);
  SymbolMap& stage_types = env.struct_fields["__stage_" + stage];
  stage_types.clear();
  for (const StageRow& r : kStageBuiltins)
    if (r.stage == stage) stage_types[std::string(r.name)] = r.type;
  for (const NodePtr& b : f.io_blocks) {
    const StageIoBlock& io = b->as<StageIoBlock>();
    std::string direction = io.direction.empty() ? "in" : io.direction;
    std::string type = "__" + direction + "_" + stage + "_" + f.name;
    SymbolMap& types = env.struct_fields[type];
    TextMap<Position>& positions = env.field_positions[type];
    types.clear();
    positions.clear();
    for (const NodePtr& field : io.fields) {
      const Variable& v = field->as<Variable>();
      Position fp = position_of(*field);
      scope.declare(v.name, v.type, fp.row, fp.column);
      types[v.name] = v.type;
      positions[v.name] = fp;
    }
    Position bp = position_of(*b);
    scope.declare(direction, type, bp.row, bp.column);
  }
  context.stage = stage;
  type_node(*f.body, env, scope, context);
  context.stage.clear();
}

}  // namespace

void Scope::declare(const std::string& name, std::string type, int32_t row, int32_t column) {
  variables_.insert_or_assign(name, ScopedVariable{std::move(type), Position{row, column}});
}

const ScopedVariable* Scope::lookup(std::string_view name) const {
  for (const Scope* s = this; s; s = s->parent_) {
    auto it = s->variables_.find(name);
    if (it != s->variables_.end()) return &it->second;
  }
  return nullptr;
}

const std::string& Scope::lookup_type(std::string_view name) const {
  const ScopedVariable* v = lookup(name);
  return v ? v->type : kEmpty;
}

const SymbolMap& builtin_call_types() {
  static const SymbolMap table = [] {
    note_table_built("call_types");
    SymbolMap m;
    for (const CallRow& row : call_rows())
      for (const char* n : row.names) m.emplace(n, row.result);
    return m;
  }();
  return table;
}

const StringSet& generic_math_builtins() {
  static const StringSet set = [] {
    note_table_built("generic_math");
    StringSet s;
    for (const char* n : kGenericMath) s.insert(n);
    return s;
  }();
  return set;
}

bool is_builtin_function(std::string_view name) {
  return generic_math_builtins().contains(name) || builtin_call_types().find(name) != builtin_call_types().end();
}

std::vector<std::string> list_builtin_functions() {
  std::vector<std::string> out(std::begin(kGenericMath), std::end(kGenericMath));
  for (const CallRow& row : call_rows())
    for (const char* n : row.names) out.emplace_back(n);
  return out;
}

const char* stage_builtin_type(std::string_view stage, std::string_view name) {
  for (const StageRow& r : kStageBuiltins)
    if (r.stage == stage && r.name == name) return r.type;
  return nullptr;
}

const Overload* find_overload(const std::vector<Overload>& overloads, const std::vector<std::string>& argument_types) {
  if (overloads.empty()) return nullptr;
  if (overloads.size() == 1) return &overloads.front();
  for (const Overload& o : overloads) {
    if (o.param_types.size() != argument_types.size()) continue;
    bool match = true;
    for (size_t i = 0; i < argument_types.size() && match; ++i)
      match = argument_types[i].empty() ||
              canonical_type_spelling(o.param_types[i]) == canonical_type_spelling(argument_types[i]);
    if (match) return &o;
  }
  return nullptr;
}

void capture_visible_variables(TypeEnv& env, const Scope& scope, TypeContext& context) {
  context.captured = true;
  for (const Scope* s = &scope; s; s = s->parent())
    for (const auto& [name, v] : s->variables()) env.visible_variables.emplace_back(name, v.type);
}

void type_node(Node& node, TypeEnv& env, Scope& scope, TypeContext& context) {
  switch (node.kind) {
    case NodeKind::block:
      type_block(node, env, scope, context);
      return;
    case NodeKind::return_statement:
      type_child(node.as<ReturnStatement>().value, env, scope, context);
      return;
    case NodeKind::if_statement: {
      IfStatement& s = node.as<IfStatement>();
      type_child(s.condition, env, scope, context);
      type_child(s.consequence, env, scope, context);
      type_child(s.alternative, env, scope, context);
      return;
    }
    case NodeKind::while_statement: {
      WhileStatement& s = node.as<WhileStatement>();
      type_child(s.condition, env, scope, context);
      type_child(s.body, env, scope, context);
      return;
    }
    case NodeKind::for_statement: {
      ForStatement& s = node.as<ForStatement>();
      Scope inner(&scope);
      type_child(s.init, env, inner, context);
      type_child(s.condition, env, inner, context);
      type_child(s.update, env, inner, context);
      type_child(s.body, env, inner, context);
      return;
    }
    case NodeKind::declaration: {
      Declaration& d = node.as<Declaration>();
      type_child(d.init, env, scope, context);
      type_child(d.array_size, env, scope, context);
      scope.declare(d.name, d.array_size ? d.type + "[]" : d.type, static_cast<int32_t>(node.start_row),
                    static_cast<int32_t>(node.start_column));
      reference_type(env, node, d.type);
      return;
    }
    case NodeKind::assignment_expression: {
      Assignment& a = node.as<Assignment>();
      type_child(a.left, env, scope, context);
      type_child(a.right, env, scope, context);
      if (a.left) node.type = a.left->type;
      return;
    }
    case NodeKind::binary_expression: {
      Binary& b = node.as<Binary>();
      type_child(b.left, env, scope, context);
      type_child(b.right, env, scope, context);
      if (b.left && b.right) node.type = binary_result_type(b.op, b.left->type, b.right->type);
      return;
    }
    case NodeKind::ternary_expression: {
      Ternary& t = node.as<Ternary>();
      type_child(t.condition, env, scope, context);
      type_child(t.consequence, env, scope, context);
      type_child(t.alternative, env, scope, context);
      if (t.consequence && !t.consequence->type.empty()) node.type = t.consequence->type;
      else if (t.alternative) node.type = t.alternative->type;
      return;
    }
    case NodeKind::unary_expression: {
      Unary& u = node.as<Unary>();
      if (!u.operand) return;
      type_node(*u.operand, env, scope, context);
      node.type = u.op == UnaryOp::logical_not ? std::string("bool") : u.operand->type;
      return;
    }
    case NodeKind::update_expression: {
      Update& u = node.as<Update>();
      if (!u.operand) return;
      type_node(*u.operand, env, scope, context);
      node.type = u.operand->type;
      return;
    }
    case NodeKind::call_expression:
      type_call(node, env, scope, context);
      return;
    case NodeKind::index_expression: {
      Index& ix = node.as<Index>();
      if (!ix.object) return;
      type_node(*ix.object, env, scope, context);
      for (const NodePtr& i : ix.indices) type_child(i, env, scope, context);
      node.type = element_type(ix.object->type);
      return;
    }
    case NodeKind::member_expression:
      type_member(node, env, scope, context);
      return;
    case NodeKind::identifier:
      type_identifier(node, env, scope);
      return;
    case NodeKind::integer_literal: node.type = "int"; return;
    case NodeKind::uint_literal: node.type = "uint"; return;
    case NodeKind::float_literal:
    case NodeKind::nan_literal: node.type = "float"; return;
    case NodeKind::double_literal: node.type = "double"; return;
    case NodeKind::boolean_literal: node.type = "bool"; return;
    case NodeKind::struct_literal: {
      StructLiteral& s = node.as<StructLiteral>();
      for (auto& [field, value] : s.fields) type_child(value, env, scope, context);
      node.type = s.type_name;
      return;
    }
    default:
      return;
  }
}

void type_function(Node& node, TypeEnv& env, TypeContext& context) {
  if (node.kind == NodeKind::stage_function) {
    type_stage_function(node, env, context);
    return;
  }
  if (node.kind != NodeKind::function_definition) return;
  FunctionDefinition& f = node.as<FunctionDefinition>();
  if (!f.body) return;
  Scope scope;
  for (const NodePtr& p : f.parameters) {
    const Variable& v = p->as<Variable>();
    scope.declare(v.name, variable_type(v), static_cast<int32_t>(p->start_row), static_cast<int32_t>(p->start_column));
  }
  type_node(*f.body, env, scope, context);
}

TypeEnv infer_types(Node& module, int32_t cursor) {
  TypeEnv env;
  if (module.kind != NodeKind::module) return env;
  env.call_types = type_name_table();
  for (const auto& [name, type] : builtin_call_types()) env.call_types.emplace(name, type);
  NodeList& declarations = module.as<Module>().declarations;

  for (const NodePtr& d : declarations) {
    if (d->kind == NodeKind::input_block) env.type_positions[d->as<InputBlock>().name] = position_of(*d);
    else if (d->kind == NodeKind::struct_def) env.type_positions[d->as<StructDef>().name] = position_of(*d);
  }

  for (const NodePtr& d : declarations) {
    switch (d->kind) {
      case NodeKind::function_definition: {
        const FunctionDefinition& f = d->as<FunctionDefinition>();
        env.call_types[f.name] = f.return_type;
        env.function_positions[f.name] = position_of(*d);
        std::vector<std::string> params;
        params.reserve(f.parameters.size());
        for (const NodePtr& p : f.parameters) params.push_back(variable_type(p->as<Variable>()));
        FunctionInfo& info = env.functions[f.name];
        info.overloaded = !info.overloads.empty();
        info.overloads.push_back({f.return_type, params});
        info.param_count = static_cast<int32_t>(params.size());
        info.param_types = std::move(params);
        break;
      }
      case NodeKind::input_block: {
        const InputBlock& b = d->as<InputBlock>();
        record_fields(env, b.name, b.fields, true);
        break;
      }
      case NodeKind::struct_def: {
        const StructDef& s = d->as<StructDef>();
        record_fields(env, s.name, s.fields, false);
        break;
      }
      case NodeKind::const_declaration: {
        const ConstDeclaration& c = d->as<ConstDeclaration>();
        env.globals[c.name] = c.type;
        break;
      }
      default:
        break;
    }
  }

  TypeContext context;
  context.cursor = cursor;
  for (const NodePtr& d : declarations) {
    if (d->kind == NodeKind::function_definition || d->kind == NodeKind::stage_function) {
      type_function(*d, env, context);
    } else if (d->kind == NodeKind::const_declaration) {
      ConstDeclaration& c = d->as<ConstDeclaration>();
      if (c.value) {
        Scope scope;
        type_node(*c.value, env, scope, context);
      }
      d->type = c.type;
    }
  }
  return env;
}

}  // namespace emslc
