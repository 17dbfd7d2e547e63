// HLSL module functions: parameter lists, in which an image brings its sampler
// and an input block its images, and whole definitions written with the
// function's parameters in scope.

#include <string>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/hlsl/emslc.hlsl.emit.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"

namespace emslc::hlsl {
namespace {

void hlslfn_add(std::string& list, const std::string& piece) {
  if (!list.empty()) list += ", ";
  list += piece;
}

// The array part of a parameter: "[N]", nothing, or for an unsized array (HLSL
// has no `T n[]` parameter) a comment and an undeclared name that fail the check.
std::string hlslfn_array(const Variable& v, const std::string& name) {
  if (v.array_size > 0) return "[" + std::to_string(v.array_size) + "]";
  if (v.array_size < 0)
    return "[/* unsized array parameter " + name + " */ vn_unsized_array_parameter_" + name + "]";
  return {};
}

// The HLSL parameters an image member `q` of an input block brings.
// An array member brings arrays of the size it is declared with.
void hlslfn_member_parameters(std::string& list, const Variable& field, const std::string& q) {
  const std::string& type = field.type;
  const std::string array = field.array_size > 0 ? "[" + std::to_string(field.array_size) + "]" : "";
  if (is_sampled_image_type(type)) {
    hlslfn_add(list, map_type_name(type) + " " + q + array);
    list += (is_shadow_image_type(type) ? ", SamplerComparisonState " : ", SamplerState ") + q + "_sampler" + array;
  } else if (is_storage_image_type(type)) {
    hlslfn_add(list, map_type_name(type) + " " + q + array);
  } else if (type == "imageSamplerCompare") {
    hlslfn_add(list, "SamplerComparisonState " + q + array);
  } else {
    hlslfn_add(list, "SamplerState " + q + array);
  }
}

}  // namespace

std::string emit_parameters(const NodeList& declarations, const NodeList& parameters) {
  std::string list;
  for (const NodePtr& p : parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    const std::string n = safe_name(v.name);
    if (!is_uniform_block(declarations, v.type)) {
      hlslfn_add(list, std::string(v.is_ref ? "inout " : "") + map_type_name(v.type) + " " + n);
      list += hlslfn_array(v, n);
    }
    if (is_shadow_image_type(v.type)) hlslfn_add(list, "SamplerComparisonState " + n + "_sampler");
    else if (is_sampled_image_type(v.type)) hlslfn_add(list, "SamplerState " + n + "_sampler");
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    for (const NodePtr& f : block->fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& field = f->as<Variable>();
      if (field.type.find("image") != std::string::npos)
        hlslfn_member_parameters(list, field, n + "_" + field.name);
    }
  }
  return list;
}

std::string emit_function(EmitContext& context, const Node& function) {
  const FunctionDefinition& f = function.as<FunctionDefinition>();
  static const NodeList kNone;
  const NodeList& declarations = context.module ? *context.module : kNone;
  struct Restore {
    EmitContext& c;
    SymbolMap symbols;
    decltype(EmitContext::member_rewrites) rewrites;
    bool returns_output;
    ~Restore() {
      c.symbols = std::move(symbols);
      c.member_rewrites = std::move(rewrites);
      c.returns_output = returns_output;
    }
  } restore{context, context.symbols, context.member_rewrites, context.returns_output};
  context.symbols.clear();
  context.returns_output = false;

  for (const NodePtr& p : f.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    const std::string n = safe_name(v.name);
    context.symbols[n] = v.type;
    if (is_sampled_image_type(v.type))
      context.symbols[n + "_sampler"] = is_shadow_image_type(v.type) ? "imageSamplerCompare" : "imageSampler";
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    std::string prefix;
    if (is_uniform_block(declarations, v.type)) {
      auto named = context.block_names.find(v.type);
      if (named != context.block_names.end()) prefix = named->second;
    }
    for (const NodePtr& m : block->fields) {
      if (!m || m->kind != NodeKind::variable) continue;
      const Variable& field = m->as<Variable>();
      const std::string key = v.name + "." + field.name;
      if (field.type.find("image") != std::string::npos) {
        set_rewrite(context, key, MemberRewrite{n + "_" + field.name, field.type, 1, 0, {}});
        if (is_sampled_image_type(field.type))
          context.symbols[n + "_" + field.name + "_sampler"] =
              is_shadow_image_type(field.type) ? "imageSamplerCompare" : "imageSampler";
      } else if (!prefix.empty()) {
        set_rewrite(context, key, MemberRewrite{prefix + "." + safe_name(field.name), field.type, 0, 0, {}});
      }
    }
  }

  std::string attribute;
  for (const NodePtr& m : f.metas)
    if (m && m->kind == NodeKind::meta && m->as<Meta>().name == "noinline") {
      attribute = "[noinline] ";
      break;
    }
  const std::string body = f.body ? emit_node(context, *f.body) : "{}";
  return attribute + map_type_name(f.return_type) + " " + safe_name(f.name) + "(" +
         emit_parameters(declarations, f.parameters) + ")" + body + "\n\n";
}

}  // namespace emslc::hlsl
