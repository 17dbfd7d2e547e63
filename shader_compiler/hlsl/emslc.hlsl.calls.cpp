// HLSL calls: texture reads and image access through the texture's own methods
// and its "_sampler" companion, vector splats and matrix constructors and
// conversions, the renamed intrinsics, and calls of module functions that take
// images or input blocks, whose resources travel as parameters of their own.

#include <cctype>
#include <string>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/front/emslc.builtins.h"
#include "shader_compiler/hlsl/emslc.hlsl.emit.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"
#include "shader_compiler/sema/emslc.check.h"
#include "shader_compiler/sema/emslc.metas.h"

namespace emslc::hlsl {
namespace {

constexpr const char* kHlslcallGatherMethods[4] = {"GatherRed", "GatherGreen", "GatherBlue", "GatherAlpha"};

// One overload per texture type textureSize reads; HLSL picks by the argument.
constexpr const char* kHlslcallTextureSizeHelpers =
    "int  _vn_textureSize(Texture1D t, int lod)           { uint w,n;     t.GetDimensions((uint)lod,w,n);     return int(w); }\n"
    "int2 _vn_textureSize(Texture2D t, int lod)           { uint w,h,n;   t.GetDimensions((uint)lod,w,h,n);   return int2(w,h); }\n"
    "int2 _vn_textureSize(Texture2D<float> t, int lod)    { uint w,h,n;   t.GetDimensions((uint)lod,w,h,n);   return int2(w,h); }\n"
    "int2 _vn_textureSize(TextureCube t, int lod)         { uint w,h,n;   t.GetDimensions((uint)lod,w,h,n);   return int2(w,h); }\n"
    "int2 _vn_textureSize(TextureCube<float> t, int lod)  { uint w,h,n;   t.GetDimensions((uint)lod,w,h,n);   return int2(w,h); }\n"
    "int2 _vn_textureSize(RWTexture2D<float4> t, int lod) { uint w,h; t.GetDimensions(w,h); return int2(w,h); }\n"
    "int3 _vn_textureSize(Texture2DArray t, int lod)      { uint w,h,d,n; t.GetDimensions((uint)lod,w,h,d,n); return int3(w,h,d); }\n"
    "int3 _vn_textureSize(Texture2DArray<float> t, int lod) { uint w,h,d,n; t.GetDimensions((uint)lod,w,h,d,n); return int3(w,h,d); }\n"
    "int3 _vn_textureSize(Texture3D t, int lod)           { uint w,h,d,n; t.GetDimensions((uint)lod,w,h,d,n); return int3(w,h,d); }\n"
    "int3 _vn_textureSize(RWTexture3D<float4> t, int lod) { uint w,h,d; t.GetDimensions(w,h,d); return int3(w,h,d); }\n"
    "int3 _vn_textureSize(RWTexture2DArray<float4> t, int lod) { uint w,h,d; t.GetDimensions(w,h,d); return int3(w,h,d); }\n"
    "int3 _vn_textureSize(TextureCubeArray t, int lod)    { uint w,h,d,n; t.GetDimensions((uint)lod,w,h,d,n); return int3(w,h,d); }\n"
    "\n";

// A 3x3 matrix widened to 4x4 with a unit corner; a function, so that the
// argument is evaluated once (HLSL casts only narrow matrices).
constexpr const char* kHlslcallWidenHelper =
    "float4x4 _vn_float4x4(float3x3 m) { return float4x4(float4(m[0], 0.0), float4(m[1], 0.0), float4(m[2], 0.0), "
    "float4(0.0, 0.0, 0.0, 1.0)); }\n\n";

bool hlslcall_is_matrix_constructor(std::string_view name) {
  return name == "mat2" || name == "float2x2" || name == "mat3" || name == "float3x3" || name == "mat4" ||
         name == "float4x4";
}

// The helper text appended to the declarations the first time `name` is used.
void hlslcall_helper(EmitContext& context, const char* name, const char* text) {
  if (context.emitted_helpers.insert(name).second) context.declarations += text;
}

std::string hlslcall_text(EmitContext& context, const NodePtr& node) {
  return node ? emit_node(context, *node) : std::string("/* unsupported */");
}

std::string hlslcall_joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

bool hlslcall_is_scalar(const Node& argument) {
  if (!argument.type.empty()) return is_scalar_type(map_type_name(argument.type));
  return !has_swizzle(argument);
}

// The value a function parameter of a non-plain input block receives for the
// argument `input.M`: the block's element where it lives in a structured buffer.
std::string hlslcall_block_argument(EmitContext& context, const InputBlock& block, const std::string& member,
                                    const std::string& written) {
  const std::string s = safe_name(member);
  const std::string from_row = "vn_" + block.name + "_from_row(";
  // Instanced as is_instanced_block reads it; a material block's whole read is its resolve call.
  if (meta_enabled(block.metas, "instanced") && context.instanced) {
    if (binding_rate(block.metas) == 2) return written;
    return from_row + s + "[" + instance_data_index(context) + "])";
  }
  if (has_meta(block.metas, "buffer")) return from_row + s + "[0])";
  return written;
}

// The sampler of a texture text: "t_sampler", or "t_sampler[i]" for an entry of an array.
std::string hlslcall_sampler(const std::string& texture) {
  const size_t open = texture.find('[');
  if (open == std::string::npos || texture.back() != ']') return texture + "_sampler";
  for (size_t i = 0; i < open; ++i)
    if (!std::isalnum(static_cast<unsigned char>(texture[i])) && texture[i] != '_') return texture + "_sampler";
  return texture.substr(0, open) + "_sampler" + texture.substr(open);
}

// A module function taking images or input blocks: each argument followed by the
// resources its parameter brings, as emit_parameters declares them.
std::string hlslcall_resource_call(EmitContext& context, const std::string& name, const FunctionDefinition& f,
                                   const NodeList& args) {
  const NodeList& declarations = *context.module;
  std::vector<std::string> items;
  for (size_t i = 0; i < args.size(); ++i) {
    const Node* p = f.parameters[i].get();
    const std::string type = p && p->kind == NodeKind::variable ? p->as<Variable>().type : std::string();
    std::string text = hlslcall_text(context, args[i]);
    std::string base = text;
    if (args[i]) {
      auto [root, members] = member_path(args[i].get());
      if (root == "input" && members.size() == 1) {
        base = members[0];
        if (const InputBlock* block = find_input_block(declarations, type))
          text = hlslcall_block_argument(context, *block, members[0], text);
      }
    }
    if (!is_uniform_block(declarations, type)) items.push_back(text);
    if (is_sampled_image_type(type)) items.push_back(text + "_sampler");
    const InputBlock* block = find_input_block(declarations, type);
    if (!block) continue;
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable) continue;
      const Variable& field = m->as<Variable>();
      if (field.type.find("image") == std::string::npos) continue;
      items.push_back(base + "_" + field.name);
      if (is_sampled_image_type(field.type)) items.push_back(base + "_" + field.name + "_sampler");
    }
  }
  return safe_name(name) + "(" + hlslcall_joined(items) + ")";
}

const FunctionDefinition* hlslcall_resource_function(const EmitContext& context, std::string_view name, size_t n) {
  if (!context.module || n == 0) return nullptr;
  const FunctionDefinition* f = find_function(context.module->begin(), context.module->end(), name);
  if (!f || f->parameters.size() != n) return nullptr;
  for (const NodePtr& p : f->parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const std::string& type = p->as<Variable>().type;
    if (is_sampled_image_type(type) || find_input_block(*context.module, type)) return f;
  }
  return nullptr;
}

// An atomic built-in on a #shared int or uint variable or one element of a #shared array: the
// Interlocked functions give the original value through an out parameter, so a helper per
// operation and variable runs one on the groupshared variable itself and returns that value.
const SymbolMap& hlslcall_interlocked() {
  static const SymbolMap functions{{"atomicAdd", "InterlockedAdd"},      {"atomicMin", "InterlockedMin"},
                                   {"atomicMax", "InterlockedMax"},      {"atomicAnd", "InterlockedAnd"},
                                   {"atomicOr", "InterlockedOr"},        {"atomicXor", "InterlockedXor"},
                                   {"atomicExchange", "InterlockedExchange"},
                                   {"atomicCompSwap", "InterlockedCompareExchange"}};
  return functions;
}

std::string hlslcall_atomic(EmitContext& context, const Node& node, const std::string& name) {
  const SymbolMap& interlocked = hlslcall_interlocked();
  const NodeList& args = node.as<Call>().arguments;
  const auto op = interlocked.find(name);
  const size_t operands = name == "atomicCompSwap" ? 2 : 1;
  const Node* place = args.empty() ? nullptr : args[0].get();
  const Node* index = nullptr;
  if (place && place->kind == NodeKind::index_expression && place->as<Index>().indices.size() == 1) {
    index = place->as<Index>().indices[0].get();
    place = place->as<Index>().object.get();
  }
  const std::string variable =
      place && place->kind == NodeKind::identifier ? emit_node(context, *place) : std::string();
  auto type = context.symbols.find(variable);
  const std::string element = type == context.symbols.end() ? std::string() : map_type_name(type->second);
  if (op == interlocked.end() || args.size() != operands + 1 || !context.shared_names.contains(variable) ||
      (element != "int" && element != "uint"))
    return "/* " + name + " takes a #shared int or uint variable or one element of a #shared array */ "
           "vn_unsupported_atomic";
  const std::string helper = "_vn_" + name + "_" + variable;
  std::string parameters = index ? "uint i" : "";
  std::string operand_names;
  for (size_t k = 0; k < operands; ++k) {
    parameters += std::string(parameters.empty() ? "" : ", ") + element + " v" + std::to_string(k);
    operand_names += ", v" + std::to_string(k);
  }
  hlslcall_helper(context, helper.c_str(),
                  (element + " " + helper + "(" + parameters + ") { " + element + " o; " + op->second + "(" +
                   variable + (index ? "[i]" : "") + operand_names + ", o); return o; }\n")
                      .c_str());
  std::string call = helper + "(";
  if (index) call += "(uint)(" + hlslcall_text(context, args[0]->as<Index>().indices[0]) + ")";
  for (size_t k = 1; k < args.size(); ++k)
    call += std::string(k > 1 || index ? ", " : "") + "(" + element + ")(" + hlslcall_text(context, args[k]) + ")";
  return call + ")";
}

}  // namespace

std::string emit_call(EmitContext& context, const Node& node) {
  const Call& call = node.as<Call>();
  const NodeList& args = call.arguments;
  const size_t n = args.size();
  auto all_texts = [&] {
    std::vector<std::string> texts;
    texts.reserve(n);
    for (const NodePtr& a : args) texts.push_back(hlslcall_text(context, a));
    return texts;
  };
  if (!call.callee) return "/* unsupported */";
  if (call.callee->kind != NodeKind::identifier)
    return emit_node(context, *call.callee) + "(" + hlslcall_joined(all_texts()) + ")";
  const std::string& name = call.callee->as<std::string>();

  // A vector from one scalar: a cast, so the argument is evaluated once.
  const std::string mapped = map_type_name(name);
  if (n == 1 && vector_size(mapped) > 0 && args[0] && hlslcall_is_scalar(*args[0]))
    return "(" + mapped + ")(" + hlslcall_text(context, args[0]) + ")";

  if (name == "texture" && n >= 2) {
    const std::string t = hlslcall_text(context, args[0]);
    const std::string uv = hlslcall_text(context, args[1]);
    if (context.stage == "fragment") return t + ".Sample(" + hlslcall_sampler(t) + ", " + uv + ")";
    return t + ".SampleLevel(" + hlslcall_sampler(t) + ", " + uv + ", 0)";
  }
  if (name == "textureLod" && n >= 3) {
    const std::string t = hlslcall_text(context, args[0]);
    return t + ".SampleLevel(" + hlslcall_sampler(t) + ", " + hlslcall_text(context, args[1]) + ", " +
           hlslcall_text(context, args[2]) + ")";
  }
  if (name == "textureGather" && n >= 2) {
    const std::string t = hlslcall_text(context, args[0]);
    return t + "." + kHlslcallGatherMethods[gather_component(node)] + "(" + hlslcall_sampler(t) + ", " +
           hlslcall_text(context, args[1]) + ")";
  }
  if (name == "textureCompare" && n >= 3) {
    const std::string t = hlslcall_text(context, args[0]);
    return t + ".SampleCmpLevelZero(" + hlslcall_sampler(t) + ", " + hlslcall_text(context, args[1]) + ", " +
           hlslcall_text(context, args[2]) + ")";
  }
  if (name == "texelFetch" && n >= 3) {
    const int count = texel_coordinate_count(args[0] ? texture_type(context, *args[0]) : std::string());
    const std::string t = hlslcall_text(context, args[0]);
    return t + ".Load(int" + std::to_string(count + 1) + "(" + hlslcall_text(context, args[1]) + ", " +
           hlslcall_text(context, args[2]) + "))";
  }
  if (name == "textureSize" && n >= 2) {
    hlslcall_helper(context, "textureSize", kHlslcallTextureSizeHelpers);
    return "_vn_textureSize(" + hlslcall_text(context, args[0]) + ", " + hlslcall_text(context, args[1]) + ")";
  }
  if (name == "atan" && n == 2)
    return "atan2(" + hlslcall_text(context, args[0]) + ", " + hlslcall_text(context, args[1]) + ")";
  if (hlslcall_is_matrix_constructor(name) && n >= 2) return "transpose(" + mapped + "(" + hlslcall_joined(all_texts()) + "))";
  if (n == 1 && args[0]) {
    const std::string from = expression_type(context, *args[0]);
    if ((name == "mat3" || name == "float3x3") && (from == "mat4" || from == "float4x4"))
      return "(float3x3)(" + hlslcall_text(context, args[0]) + ")";
    if ((name == "mat4" || name == "float4x4") && (from == "mat3" || from == "float3x3")) {
      hlslcall_helper(context, "float4x4", kHlslcallWidenHelper);
      return "_vn_float4x4(" + hlslcall_text(context, args[0]) + ")";
    }
  }
  if (hlslcall_interlocked().contains(name)) return hlslcall_atomic(context, node, name);
  // The vector comparisons are HLSL's operators, which compare component by component.
  static const SymbolMap kComparisons{{"lessThan", "<"},     {"lessThanEqual", "<="}, {"greaterThan", ">"},
                                      {"greaterThanEqual", ">="}, {"equal", "=="},     {"notEqual", "!="}};
  if (auto comparison = kComparisons.find(name); comparison != kComparisons.end() && n == 2)
    return "(" + hlslcall_text(context, args[0]) + " " + comparison->second + " " + hlslcall_text(context, args[1]) +
           ")";
  // The floored remainder of ZEDE, not fmod's truncated one; through a function of the two types,
  // which reads each argument once.
  if (name == "mod" && n == 2 && args[0] && args[1]) {
    const std::string a = hlslcall_text(context, args[0]), b = hlslcall_text(context, args[1]);
    const std::string ta = map_type_name(expression_type(context, *args[0]));
    const std::string tb = map_type_name(expression_type(context, *args[1]));
    if (ta.empty() || tb.empty()) return "(" + a + " - " + b + " * floor(" + a + " / " + b + "))";
    hlslcall_helper(context, ("mod " + ta + " " + tb).c_str(),
                    (ta + " _vn_mod(" + ta + " x, " + tb + " y) { return x - y * floor(x / y); }\n").c_str());
    return "_vn_mod(" + a + ", " + b + ")";
  }
  if (const char* intrinsic = hlsl_intrinsic_name(name))
    return std::string(intrinsic) + "(" + hlslcall_joined(all_texts()) + ")";
  if (name == "imageStore" && n == 3)
    return hlslcall_text(context, args[0]) + "[" + hlslcall_text(context, args[1]) + "] = " +
           hlslcall_text(context, args[2]);
  if (name == "imageLoad" && n == 2)
    return hlslcall_text(context, args[0]) + "[" + hlslcall_text(context, args[1]) + "]";
  if (const FunctionDefinition* f = hlslcall_resource_function(context, name, n))
    return hlslcall_resource_call(context, name, *f, args);
  return emit_node(context, *call.callee) + "(" + hlslcall_joined(all_texts()) + ")";
}

}  // namespace emslc::hlsl
