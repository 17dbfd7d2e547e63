// The Metal name tables, type predicates, expression typing, parameter lists,
// atomic-use walks, the stage record and the fragment outputs.

#include "shader_compiler/msl/emslc.msl.names.h"

#include <algorithm>
#include <utility>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc::msl {

namespace {

using MslNameTable = std::unordered_map<std::string_view, std::string_view>;

// The names along a member chain in source order ("a.b.c" gives b, c) and the
// innermost object's name when it is an identifier.
struct MemberChain {
  std::vector<std::string_view> names;
  std::string_view base;
};

MemberChain member_chain_of(const Node& node) {
  MemberChain chain;
  const Node* at = &node;
  while (at && at->kind == NodeKind::member_expression) {
    const Member& m = at->as<Member>();
    chain.names.push_back(m.member);
    at = m.object.get();
  }
  std::reverse(chain.names.begin(), chain.names.end());
  if (at && at->kind == NodeKind::identifier) chain.base = at->as<std::string>();
  return chain;
}

std::string member_key(std::string_view owner, std::string_view member) {
  std::string key(owner);
  key += '.';
  key += member;
  return key;
}

bool is_named_identifier(const Node* node, std::string_view name) {
  return node && node->kind == NodeKind::identifier && node->as<std::string>() == name;
}

// The bodies of the module functions `body` reaches through calls, each once, in first-call order.
std::vector<const Node*> reached_bodies(const NodeList& declarations, const Node* body) {
  std::vector<std::string> names;
  StringSet seen;
  collect_called_names(body, names, seen);
  reach_called_functions(declarations, names, seen);
  const std::shared_ptr<const FunctionsByName> functions = module_functions(declarations);
  std::vector<const Node*> bodies;
  for (const std::string& name : names)
    if (const auto found = functions->find(name); found != functions->end())
      for (const Node* d : found->second)
        if (d->as<FunctionDefinition>().body) bodies.push_back(d->as<FunctionDefinition>().body.get());
  return bodies;
}

}  // namespace

const std::vector<const Node*>& functions_named(const Context& context, std::string_view name) {
  static const std::vector<const Node*> none;
  if (!context.function_index && context.module_decls) context.function_index = module_functions(*context.module_decls);
  if (!context.function_index) return none;
  const auto found = context.function_index->find(name);
  return found == context.function_index->end() ? none : found->second;
}

std::string type_name(std::string_view name) {
  static const MslNameTable table{
      {"vec2", "float2"},
      {"vec3", "float3"},
      {"vec4", "float4"},
      {"ivec2", "int2"},
      {"ivec3", "int3"},
      {"ivec4", "int4"},
      {"uvec2", "uint2"},
      {"uvec3", "uint3"},
      {"uvec4", "uint4"},
      {"bvec2", "bool2"},
      {"bvec3", "bool3"},
      {"bvec4", "bool4"},
      // Metal has no doubles: the written and the canonical spellings become floats.
      {"dvec2", "float2"},
      {"dvec3", "float3"},
      {"dvec4", "float4"},
      {"double", "float"},
      {"double2", "float2"},
      {"double3", "float3"},
      {"double4", "float4"},
      {"mat2", "float2x2"},
      {"mat3", "float3x3"},
      {"mat4", "float4x4"},
      {"mat2x3", "float2x3"},
      {"mat3x2", "float3x2"},
      {"mat2x4", "float2x4"},
      {"mat4x2", "float4x2"},
      {"mat3x4", "float3x4"},
      {"mat4x3", "float4x3"},
      {"image1D", "texture1d<float>"},
      {"image2D", "texture2d<float>"},
      {"image3D", "texture3d<float>"},
      {"imageCube", "texturecube<float>"},
      {"image1DArray", "texture1d_array<float>"},
      {"image2DArray", "texture2d_array<float>"},
      {"imageCubeArray", "texturecube_array<float>"},
      {"image2DShadow", "depth2d<float>"},
      {"image2DArrayShadow", "depth2d_array<float>"},
      {"imageCubeShadow", "depthcube<float>"},
      {"imageStorage", "texture2d<float, access::read_write>"},
      {"imageStorage3D", "texture3d<float, access::read_write>"},
      {"imageStorageArray", "texture2d_array<float, access::read_write>"},
      {"imageSampler", "sampler"},
  };
  auto found = table.find(name);
  if (found != table.end()) return std::string(found->second);
  // Metal's own type names pass; a struct's name is escaped as any other name.
  return is_metal_type_spelling(name) || name.empty() ? std::string(name) : safe_name(name);
}

namespace {

// Metal's scalar, vector, packed vector and matrix type names.
void add_metal_type_names(StringSet& words) {
  for (const char* scalar : {"bool", "char", "uchar", "short", "ushort", "int", "uint", "long", "ulong", "half", "float",
                             "bfloat"}) {
    const std::string s = scalar;
    words.insert(s);
    for (char n = '2'; n <= '4'; ++n) {
      words.insert(s + n);
      words.insert("packed_" + s + n);
    }
  }
  for (const char* scalar : {"half", "float"})
    for (char n = '2'; n <= '4'; ++n)
      for (char m = '2'; m <= '4'; ++m) words.insert(std::string(scalar) + n + 'x' + m);
}

}  // namespace

const StringSet& reserved_words() {
  static const StringSet words = [] {
    StringSet w{
        // Metal's own words.
        "case", "class", "const", "default", "do", "else", "enum", "for", "if", "inline", "namespace", "return",
        "static", "struct", "switch", "union", "using", "void", "volatile", "while", "true", "false", "constant",
        "device", "thread", "threadgroup", "threadgroup_imageblock", "kernel", "vertex", "fragment", "sampler",
        "texture", "metal", "half", "size_t", "ptrdiff_t", "access", "read", "write", "read_write", "sample",
        "stage_in", "level", "bias", "gradient2d", "gradient3d", "gradientcube", "min_lod_clamp",
        // The standard library's types, namespaces and enumerations the text may name.
        "vec", "matrix", "array", "array_ref", "atomic", "atomic_int", "atomic_uint", "atomic_bool", "memory_order",
        "memory_order_relaxed", "mem_flags", "address", "coord", "filter", "mip_filter", "compare_func", "component",
        "texture1d", "texture1d_array", "texture2d", "texture2d_array", "texture2d_ms", "texture2d_ms_array",
        "texture3d", "texturecube", "texturecube_array", "texture_buffer", "depth2d", "depth2d_array", "depth2d_ms",
        "depth2d_ms_array", "depthcube", "depthcube_array", "fast", "precise", "simd", "uintptr_t", "intptr_t",
        // The standard library's functions the emitter writes for ZEDE forms of other names.
        "as_type", "select", "clz", "ctz", "popcount", "extract_bits", "insert_bits", "reverse_bits", "rsqrt",
        "dfdx", "dfdy", "atan2", "threadgroup_barrier", "discard_fragment", "atomic_load_explicit",
        "atomic_store_explicit", "atomic_exchange_explicit", "atomic_fetch_add_explicit", "atomic_fetch_sub_explicit",
        "atomic_fetch_and_explicit", "atomic_fetch_or_explicit", "atomic_fetch_xor_explicit",
        "atomic_fetch_min_explicit", "atomic_fetch_max_explicit", "pack_float_to_unorm4x8",
        "pack_float_to_snorm4x8", "unpack_unorm4x8_to_float", "unpack_snorm4x8_to_float",
        // The rest of C++14's keywords.
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "break", "catch", "char16_t",
        "char32_t", "compl", "constexpr", "const_cast", "continue", "decltype", "delete", "double", "dynamic_cast",
        "explicit", "export", "extern", "friend", "goto", "mutable", "new", "noexcept", "not", "not_eq", "nullptr",
        "operator", "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "signed",
        "sizeof", "static_assert", "static_cast", "template", "this", "thread_local", "throw", "try", "typedef",
        "typeid", "typename", "unsigned", "virtual", "wchar_t", "xor", "xor_eq",
        // No function may be called main; the names the emitters generate.
        "main", "input", "output", "stage", "smp", "_ret", "instance_map", "VSInput", "VSOutput", "PSOutput",
        "StageVert", "StageFrag", "StageComp", "Samplers"};
    add_metal_type_names(w);
    return w;
  }();
  return words;
}

std::string safe_name(std::string_view name) { return escape_name(name, reserved_words().contains(name)); }

bool is_metal_type_spelling(std::string_view name) {
  static const StringSet names = [] {
    StringSet w{"void"};
    add_metal_type_names(w);
    return w;
  }();
  return names.contains(name);
}

std::string declare(std::string_view type, std::string_view name, int32_t count) {
  if (count > 0) return "metal::array<" + std::string(type) + ", " + std::to_string(count) + "> " + std::string(name);
  if (count == -1) return std::string(type) + " " + std::string(name) + "[]";
  return std::string(type) + " " + std::string(name);
}

bool is_matrix_type(std::string_view type) {
  return type.starts_with("mat") || type.starts_with("float2x") || type.starts_with("float3x") ||
         type.starts_with("float4x");
}

int32_t vector_width(std::string_view type) {
  static const std::unordered_map<std::string_view, int32_t> widths{
      {"float2", 2}, {"float3", 3}, {"float4", 4}, {"int2", 2},  {"int3", 3},  {"int4", 4},
      {"uint2", 2},  {"uint3", 3},  {"uint4", 4},  {"bool2", 2}, {"bool3", 3}, {"bool4", 4}};
  auto found = widths.find(type);
  return found == widths.end() ? 0 : found->second;
}

bool is_scalar_type(std::string_view type) {
  return type == "int" || type == "uint" || type == "bool" || type == "float" || type == "double";
}

bool is_array_image(std::string_view type) {
  return type == "image1DArray" || type == "image2DArray" || type == "imageStorageArray" ||
         type == "image2DArrayShadow";
}

bool is_3d_image(std::string_view type) { return type == "image3D" || type == "imageStorage3D"; }

std::string bool_storage_type(std::string_view type) {
  if (type == "bool") return "uint";
  if (type == "bool2" || type == "bvec2") return "uint2";
  if (type == "bool3" || type == "bvec3") return "uint3";
  if (type == "bool4" || type == "bvec4") return "uint4";
  return type_name(type);
}

std::string padded_element_type(std::string_view type) {
  if (type == "uint") return "uint4";
  if (type == "int") return "int4";
  if (type == "float") return "float4";
  return {};
}

bool split_matrix_type(std::string_view type, int32_t& columns, std::string& column_type) {
  if (!type.starts_with("float")) return false;
  const size_t x = type.find('x');
  if (x == std::string_view::npos || x == 5 || x + 1 == type.size()) return false;
  int32_t count = 0;
  for (char c : type.substr(5, x - 5)) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + (c - '0');
  }
  columns = count;
  column_type = "float" + std::string(type.substr(x + 1));
  return true;
}

std::string expr_type(const Context& context, const Node& node) {
  if (!node.type.empty()) return node.type;
  switch (node.kind) {
    case NodeKind::member_expression: {
      const MemberChain chain = member_chain_of(node);
      const InputBinding* found = nullptr;
      if (chain.base == "input" && chain.names.size() == 2)
        found = context.input_bindings.find(member_key(chain.names[0], chain.names[1]));
      else if (chain.names.size() == 1)
        found = context.input_bindings.find(member_key(chain.base, chain.names[0]));
      return found ? found->type : std::string();
    }
    case NodeKind::identifier: {
      const std::string& name = node.as<std::string>();
      if (is_matrix_type(name)) return name;
      auto found = context.local_types.find(name);
      return found == context.local_types.end() ? std::string() : found->second;
    }
    case NodeKind::call_expression: {
      const Call& call = node.as<Call>();
      if (!call.callee || call.callee->kind != NodeKind::identifier) return {};
      const std::string& name = call.callee->as<std::string>();
      if (name == "mat2" || name == "float2x2") return "float2x2";
      if (name == "mat3" || name == "float3x3") return "float3x3";
      if (name == "mat4" || name == "float4x4") return "float4x4";
      if ((name == "transpose" || name == "inverse") && !call.arguments.empty() && call.arguments[0])
        return expr_type(context, *call.arguments[0]);
      if (name == "lessThan" || name == "greaterThan" || name == "lessThanEqual" || name == "greaterThanEqual" ||
          name == "equal" || name == "notEqual")
        return "bool";
      const std::vector<const Node*>& functions = functions_named(context, name);
      return functions.empty() ? std::string() : functions[0]->as<FunctionDefinition>().return_type;
    }
    case NodeKind::binary_expression: {
      const Binary& b = node.as<Binary>();
      if (b.op != BinaryOp::mul || !b.left) return {};
      std::string left = expr_type(context, *b.left);
      return is_matrix_type(left) ? left : std::string();
    }
    default: return {};
  }
}

bool has_swizzle(const Node& node) {
  const Node* at = &node;
  while (at && (at->kind == NodeKind::binary_expression || at->kind == NodeKind::unary_expression)) {
    if (at->kind == NodeKind::unary_expression) {
      at = at->as<Unary>().operand.get();
      continue;
    }
    const Binary& b = at->as<Binary>();
    if (b.left && has_swizzle(*b.left)) return true;
    at = b.right.get();
  }
  if (!at || at->kind != NodeKind::member_expression) return false;
  const Member& m = at->as<Member>();
  if (m.member.size() >= 2 && m.member.find_first_not_of("xyzwrgba") == std::string::npos) return true;
  return m.object && has_swizzle(*m.object);
}

std::string image_type_of(const Context& context, const Node& node) {
  if (node.type.size() > 4 && node.type.find("image") != std::string::npos) return node.type;
  auto image = [&](std::string_view owner, std::string_view member) -> const InputBinding* {
    const InputBinding* b = context.input_bindings.find(member_key(owner, member));
    return b && b->is_image ? b : nullptr;
  };
  if (node.kind == NodeKind::identifier) {
    for (const auto& [key, binding] : context.input_bindings.entries())
      if (binding.is_image && binding.text == node.as<std::string>()) return binding.type;
    return {};
  }
  if (node.kind != NodeKind::member_expression) return {};
  const MemberChain chain = member_chain_of(node);
  for (size_t i = 0; i + 1 < chain.names.size(); ++i)
    if (const InputBinding* b = image(chain.names[i], chain.names[i + 1])) return b->type;
  if (!chain.base.empty() && !chain.names.empty())
    if (const InputBinding* b = image(chain.base, chain.names.back())) return b->type;
  return {};
}

ParameterList emit_params(const NodeList& declarations, const NodeList& parameters) {
  ParameterList out;
  for (size_t i = 0; i < parameters.size(); ++i) {
    const Variable& v = parameters[i]->as<Variable>();
    if (i) out.text += ", ";
    const std::string name = safe_name(v.name);
    const std::string type = type_name(v.type);
    if (v.is_ref) {
      // A reference to the whole array: Metal has no arrays of references.
      if (v.array_size == -1 && out.error.empty())
        out.error = "parameter `" + v.name + "` (" + v.type +
                    "): Metal cannot take an unsized `ref` array as a parameter";
      out.text += v.array_size > 0 ? "thread metal::array<" + type + ", " + std::to_string(v.array_size) + ">& " + name
                                   : "thread " + type + "& " + name;
    } else if (is_uniform_block(declarations, v.type)) {
      out.text += "constant " + type + "& " + name;
    } else {
      out.text += declare(type, name, v.array_size);
    }
    if (is_sampled_image_type(v.type)) out.text += ", sampler " + name + "_sampler";
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    for (const NodePtr& f : block->fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& field = f->as<Variable>();
      if (field.type.size() < 5 || field.type.find("image") == std::string::npos) continue;
      const std::string flat = name + "_" + field.name;
      if (is_sampled_image_type(field.type))
        out.text += ", " + type_name(field.type) + " " + flat + ", sampler " + flat + "_sampler";
      else if (field.type == "imageSampler")
        out.text += ", sampler " + flat;
      else
        out.text += ", " + type_name(field.type) + " " + flat;
    }
  }
  return out;
}

const char* atomic_function(std::string_view name) {
  static constexpr std::pair<std::string_view, const char*> kAtomics[] = {
      {"atomicAdd", "atomic_fetch_add_explicit"}, {"atomicMin", "atomic_fetch_min_explicit"},
      {"atomicMax", "atomic_fetch_max_explicit"}, {"atomicAnd", "atomic_fetch_and_explicit"},
      {"atomicOr", "atomic_fetch_or_explicit"},   {"atomicXor", "atomic_fetch_xor_explicit"},
      {"atomicExchange", "atomic_exchange_explicit"}};
  for (const auto& [zede, metal] : kAtomics)
    if (zede == name) return metal;
  return nullptr;
}

void collect_shared_locals(const Node* node, StringSet& shared) {
  walk_tree(node, [&](const Node& n) {
    if (n.kind == NodeKind::declaration && has_meta(n.as<Declaration>().metas, "shared"))
      shared.insert(n.as<Declaration>().name);
  });
}

void walk_atomic_calls(const Node* node, const StringSet& shared, StringSet& atomic_variables,
                       StringSet& atomic_fields) {
  walk_tree(node, [&](const Node& n) { note_atomic_call(n, shared, atomic_variables, atomic_fields); });
}

void note_atomic_call(const Node& node, const StringSet& shared, StringSet& atomic_variables,
                      StringSet& atomic_fields) {
  if (node.kind != NodeKind::call_expression) return;
  const Call& call = node.as<Call>();
  if (!call.callee || call.callee->kind != NodeKind::identifier ||
      (!atomic_function(call.callee->as<std::string>()) && call.callee->as<std::string>() != "atomicCompSwap") ||
      call.arguments.empty() || !call.arguments[0])
    return;
  const Node& a = *call.arguments[0];
  const Node* b = a.kind == NodeKind::index_expression ? a.as<Index>().object.get() : &a;
  if (b && b->kind == NodeKind::identifier && shared.contains(b->as<std::string>()))
    atomic_variables.insert(b->as<std::string>());
  // input.B.f, input.B[i].f, or an element of the field, input.B.f[i].
  const Node* field = a.kind == NodeKind::index_expression ? a.as<Index>().object.get() : &a;
  if (field && field->kind == NodeKind::member_expression && field->as<Member>().object) {
    const std::string block = input_block_of(*field->as<Member>().object);
    if (!block.empty()) atomic_fields.insert(member_key(block, field->as<Member>().member));
  }
}

void collect_atomic_uses(const NodeList& declarations, const Node* root, StringSet& shared_out,
                         StringSet& inputs_out) {
  if (!root) return;
  std::vector<const Node*> bodies{root};
  for (const Node* b : reached_bodies(declarations, root)) bodies.push_back(b);
  StringSet shared;
  for (const Node* b : bodies) collect_shared_locals(b, shared);
  for (const Node* b : bodies) walk_atomic_calls(b, shared, shared_out, inputs_out);
}

std::string input_block_of(const Node& node) {
  const Node* at = &node;
  if (at->kind == NodeKind::index_expression) at = at->as<Index>().object.get();
  if (!at || at->kind != NodeKind::member_expression) return {};
  const Member& m = at->as<Member>();
  return is_named_identifier(m.object.get(), "input") ? m.member : std::string();
}

bool is_atomic_ref(const Context& context, const Node& node) {
  switch (node.kind) {
    case NodeKind::identifier: return context.atomic_shared.contains(node.as<std::string>());
    case NodeKind::index_expression: {
      const Node* base = node.as<Index>().object.get();
      if (base && base->kind == NodeKind::member_expression) return is_atomic_ref(context, *base);
      return base && base->kind == NodeKind::identifier && context.atomic_shared.contains(base->as<std::string>());
    }
    case NodeKind::member_expression: {
      const Member& m = node.as<Member>();
      if (!m.object) return false;
      const std::string block = input_block_of(*m.object);
      return !block.empty() && context.atomic_inputs.contains(member_key(block, m.member));
    }
    default: return false;
  }
}

std::string texel_coords(const Context& context, const Node& image, std::string_view coordinates) {
  const std::string type = image_type_of(context, image);
  const std::string c(coordinates);
  if (type == "image1DArray") return "uint(" + c + ".x), uint(" + c + ".y)";
  if (is_array_image(type)) return "uint2(" + c + ".xy), uint(" + c + ".z)";
  if (is_3d_image(type)) return "uint3(" + c + ")";
  return "uint2(" + c + ")";
}

std::string sampler_ref(bool in_stage_body, bool samplers_in_struct, std::string_view name) {
  return (in_stage_body && samplers_in_struct ? "smp." : "") + std::string(name);
}

const std::vector<StageBuiltin>& stage_builtins(std::string_view kind) {
  static const std::vector<StageBuiltin> vertex{
      {"vertex_index", "uint"}, {"instance_index", "uint"}, {"instance_data_index", "uint"}};
  static const std::vector<StageBuiltin> fragment{{"frag_coord", "float4"},
                                                  {"front_facing", "bool"},
                                                  {"instance_index", "uint"},
                                                  {"instance_data_index", "uint"},
                                                  {"depth", "float"}};
  static const std::vector<StageBuiltin> compute{{"group_count", "uint3"},
                                                 {"group_id", "uint3"},
                                                 {"global_id", "uint3"},
                                                 {"local_id", "uint3"},
                                                 {"local_index", "uint"}};
  static const std::vector<StageBuiltin> none;
  if (kind == "vertex") return vertex;
  if (kind == "fragment") return fragment;
  if (kind == "compute") return compute;
  return none;
}

std::string stage_struct_name(std::string_view kind) {
  if (kind == "vertex") return "StageVert";
  if (kind == "fragment") return "StageFrag";
  if (kind == "compute") return "StageComp";
  return {};
}

std::string emit_stage_struct(std::string_view kind, const std::unordered_set<uint32_t>& colors) {
  const std::vector<StageBuiltin>& builtins = stage_builtins(kind);
  if (builtins.empty() && colors.empty()) return {};
  std::vector<uint32_t> sorted(colors.begin(), colors.end());
  std::sort(sorted.begin(), sorted.end());
  std::string out = "struct " + stage_struct_name(kind) + "\n{\n";
  for (const StageBuiltin& b : builtins) out += std::string("    ") + b.type + " " + b.name + ";\n";
  for (uint32_t n : sorted) out += "    float4 color" + std::to_string(n) + ";\n";
  return out + "};\n\n";
}

std::string stage_builtin_ref(const Context& context, std::string_view name) {
  const std::string_view kind = context.stage_kind;
  if (kind == "vertex") {
    if (name == "pos") return "output.position";
    if (name == "vertex_index") return "stage.vertex_index";
    if (name == "instance_index") return "stage.instance_index";
    if (name == "instance_data_index") return instance_index_expression(context);
  } else if (kind == "fragment") {
    if (name == "frag_depth") return "stage.depth";
    if (name == "frag_coord") return "stage.frag_coord";
    if (name == "front_facing") return "stage.front_facing";
    if (name == "instance_index") return context.instanced ? "stage.instance_index" : "0u";
    if (name == "instance_data_index") return context.instanced ? instance_index_expression(context) : "0u";
  } else if (kind == "compute") {
    if (name == "group_count") return "stage.group_count";
    if (name == "group_size")
      return "uint3(" + context.local_size_x + ", " + context.local_size_y + ", " + context.local_size_z + ")";
    if (name == "group_id") return "stage.group_id";
    if (name == "global_id") return "stage.global_id";
    if (name == "local_id") return "stage.local_id";
    if (name == "local_index") return "stage.local_index";
  }
  return "/* unknown stage." + std::string(name) + " */";
}

std::string interpolation_attribute(const NodeList& metas) {
  static constexpr std::pair<std::string_view, const char*> kModes[] = {
      {"flat", "[[flat]] "},
      {"gl.flat", "[[flat]] "},
      {"centroid", "[[centroid_perspective]] "},
      {"gl.centroid", "[[centroid_perspective]] "},
      {"noperspective", "[[center_no_perspective]] "},
      {"gl.noperspective", "[[center_no_perspective]] "}};
  for (const NodePtr& m : metas) {
    if (!m || m->kind != NodeKind::meta) continue;
    for (const auto& [name, attribute] : kModes)
      if (m->as<Meta>().name == name) return attribute;
  }
  return {};
}

std::string stage_builtin_copies(std::string_view stage) {
  if (stage == "compute")
    return "    stage.group_count = _group_count;\n"
           "    stage.group_id = _group_id;\n"
           "    stage.global_id = _global_id;\n"
           "    stage.local_id = _local_id;\n"
           "    stage.local_index = _local_index;\n";
  if (stage == "vertex")
    return "    stage.vertex_index = _vertex_index;\n"
           "    stage.instance_index = _instance_index;\n";
  if (stage == "fragment")
    return "    stage.frag_coord = input.position;\n"
           "    stage.front_facing = _front_facing;\n"
           "    stage.instance_index = input._instance.x;\n"
           "    stage.instance_data_index = input._instance.y;\n";
  return {};
}

std::string instance_index_expression(const Context& context) {
  if (context.stage_kind == "fx" || context.stage_kind == "compute") return "0u";
  if (context.stage_kind != "vertex" || context.bind_instance_map) return "stage.instance_data_index";
  return "stage.instance_index";
}

void collect_color_outputs(const NodeList& declarations, const Node* body, std::unordered_set<uint32_t>& outputs) {
  emslc::collect_color_outputs(body, outputs);
  for (const Node* reached : reached_bodies(declarations, body)) emslc::collect_color_outputs(reached, outputs);
}

bool uses_frag_depth(const NodeList& declarations, const Node* body) {
  if (emslc::uses_frag_depth(body)) return true;
  for (const Node* reached : reached_bodies(declarations, body))
    if (emslc::uses_frag_depth(reached)) return true;
  return false;
}

std::string fragment_output_copies(const Context& context) {
  std::string out = context.writes_frag_depth ? "output.depth = stage.depth; " : "";
  std::vector<uint32_t> sorted(context.color_outputs.begin(), context.color_outputs.end());
  std::sort(sorted.begin(), sorted.end());
  for (uint32_t n : sorted) {
    const std::string i = std::to_string(n);
    out += "output.color" + i + " = stage.color" + i + "; ";
  }
  return out;
}

void write_struct_defs(Context& context, const NodeList& declarations) {
  for (const Node* d : declarations_of_kind(declarations, NodeKind::struct_def)) {
    const StructDef& s = d->as<StructDef>();
    std::string out = "struct " + safe_name(s.name) + " {\n";
    for (const NodePtr& f : s.fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& v = f->as<Variable>();
      out += "  " + declare(type_name(v.type), safe_name(v.name), v.array_size) + ";\n";
    }
    context.struct_defs += out + "};\n\n";
  }
}

}  // namespace emslc::msl
