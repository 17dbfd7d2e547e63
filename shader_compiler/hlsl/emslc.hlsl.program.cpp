// HLSL stage source assembly: the context reset, the derived input, the
// stage's globals, the compute part and the joined source.

#include "shader_compiler/hlsl/emslc.hlsl.program.h"

#include "shader_compiler/driver/emslc.emit.h"

namespace emslc::hlsl {
namespace {

void reset_context(EmitContext& context, const StageFunction& s) {
  context.stage = s.stage;
  context.member_rewrites.clear();
  context.resolve_functions.clear();
  context.derived_input_param.clear();
  context.body = s.body.get();
  context.declarations.clear();
  context.color_outputs.clear();
  context.symbols.clear();
  emit_struct_declarations(context);
  context.input_names = StringSet();
  context.local_renames.clear();
  context.shadowed.clear();
  context.emitted_helpers = StringSet();
  context.register_counters = {};
}

bool has_instance_map_parameter(const StageFunction& s) {
  for (const NodePtr& p : s.parameters)
    if (p && p->kind == NodeKind::variable && p->as<Variable>().type == "InstanceMap") return true;
  return false;
}

bool module_has_instance_map(const NodeList& declarations) {
  for (const NodePtr& d : declarations)
    if (d && d->kind == NodeKind::input_block && d->as<InputBlock>().name == "InstanceMap") return true;
  return false;
}

}  // namespace

const char* const kComputeEntryParameters =
    "uint3 _group_id    : SV_GroupID,\n    uint3 _local_id    : SV_GroupThreadID,\n"
    "    uint3 _global_id   : SV_DispatchThreadID,\n    uint  _local_index : SV_GroupIndex";
const char* const kWorkgroupCountBuffer =
    "cbuffer SPIRV_Cross_NumWorkgroups : register(b0, space999)\n{\n    uint3 SPIRV_Cross_NumWorkgroups_count;\n};\n\n";

void emit_stage(StageSource& result, EmitContext& context, const Node& stage_function) {
  const StageFunction& s = stage_function.as<StageFunction>();
  static const NodeList kNoDeclarations;
  const NodeList& declarations = context.module ? *context.module : kNoDeclarations;
  reset_context(context, s);

  DerivedInputs derived = derive_stage_inputs(declarations, stage_function);
  if (derived.rewritten) context.derived_input_param = derived.draw_param;

  context.implicit_instance_map = context.instanced && s.stage == "vertex" &&
                                  module_has_instance_map(declarations) && !has_instance_map_parameter(s);

  if (derived.rewritten && derived.replacement)
    context.member_rewrites[derived.path] = MemberRewrite{emit_node(context, *derived.replacement), "mat4", 0, 0, {}};

  std::string globals;
  if (s.stage == "fragment") {
    globals += "static float4 _gl_frag_coord;\nstatic bool _gl_front_facing;\n";
  } else if (s.stage == "vertex") {
    globals += "static uint _instance_index;\n";
    if (context.implicit_instance_map) globals += "static uint vn_instance_data_index;\n";
    globals += "static uint _vertex_index;\n";
  }
  globals += "\n";

  std::string entry;
  if (s.stage == "compute") {
    context.numthreads = {workgroup_size(s.metas, "local_x"), workgroup_size(s.metas, "local_y"),
                          workgroup_size(s.metas, "local_z")};
    context.declarations += kWorkgroupCountBuffer;
    const std::string body = s.body ? emit_node(context, *s.body) : "{}";
    entry = "[numthreads(" + context.numthreads[0] + ", " + context.numthreads[1] + ", " + context.numthreads[2] +
            ")]\nvoid " + s.name + "(" + kComputeEntryParameters + ")\n" + body + "\n\n";
  } else {
    entry = "void " + s.name + "() " + (s.body ? emit_node(context, *s.body) : "{}") + "\n\n";
  }

  result.source = "#pragma pack_matrix(column_major)\n\n" + context.declarations + globals +
                  context.resolve_functions + entry;
  result.inputs.clear();
}

}  // namespace emslc::hlsl
