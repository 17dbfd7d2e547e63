// HLSL stage source assembly: the context reset, the derived input, the
// module's constants and the functions the stage reaches, the stage's globals,
// the vertex, fragment and compute parts and the joined source.

#include "shader_compiler/hlsl/emslc.hlsl.program.h"

#include <algorithm>
#include <cctype>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/hlsl/emslc.hlsl.inputs.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"
#include "shader_compiler/sema/emslc.metas.h"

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
  context.declared_blocks = StringSet();
  context.local_renames.clear();
  context.shadowed.clear();
  context.emitted_helpers = StringSet();
  context.register_counters = {};
  context.rewrites_set = 0;
  context.reads_instance = false;
}

bool has_instance_map_parameter(const StageFunction& s) {
  for (const NodePtr& p : s.parameters)
    if (p && p->kind == NodeKind::variable && p->as<Variable>().type == "InstanceMap") return true;
  return false;
}

// The first input block declaration of the name, or null.
const Node* hlslprog_block_node(const NodeList& declarations, std::string_view name) {
  return find_input_block_node(declarations, name);
}

// Every parameter that names an input block, in order, then the implicit
// instance map: their declarations, rewrites and records.
void hlslprog_inputs(EmitContext& context, const NodeList& declarations, const StageFunction& s,
                     std::vector<FunctionInput>& inputs) {
  for (const NodePtr& p : s.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    const Node* block = hlslprog_block_node(declarations, v.type);
    if (!block) continue;
    const bool readwrite = has_meta(v.metas, "readwrite") || has_meta(block->as<InputBlock>().metas, "readwrite");
    FunctionInput record, inst, mat;
    emit_input_block(record, context, v.name, *block, readwrite, is_instanced_block(*block), inst, mat);
    inputs.push_back(std::move(record));
    if (!inst.name.empty()) inputs.push_back(std::move(inst));
    if (!mat.name.empty()) inputs.push_back(std::move(mat));
  }
  if (context.implicit_instance_map) {
    FunctionInput record, inst, mat;
    emit_input_block(record, context, "instance_map", *hlslprog_block_node(declarations, "InstanceMap"), false, false,
                     inst, mat);
    inputs.push_back(std::move(record));
  }
}

// The module functions with a body that the stage reaches: the seeds, the calls of
// the constants' initialisers and of the body, then of each reached function, in
// the order found; functions sharing a name come in module order.
std::vector<const Node*> hlslprog_reachable(const NodeList& declarations, const StageFunction& s, bool get_mvp,
                                             bool instanced) {
  std::vector<std::string> names;
  StringSet seen;
  if (s.body) {
    if (get_mvp && seen.insert("get_mvp").second) names.push_back("get_mvp");
    if (instanced && seen.insert("instance_overrides").second) names.push_back("instance_overrides");
  }
  // Every constant is written into every stage, so what its initialiser calls is too.
  for (const NodePtr& d : declarations)
    if (d && d->kind == NodeKind::const_declaration && d->as<ConstDeclaration>().value)
      collect_called_names(d->as<ConstDeclaration>().value.get(), names, seen);
  if (s.body) collect_called_names(s.body.get(), names, seen);
  reach_called_functions(declarations, names, seen);
  std::vector<const Node*> out;
  const std::shared_ptr<const FunctionsByName> functions = module_functions(declarations);
  for (const std::string& name : names)
    if (const auto found = functions->find(name); found != functions->end())
      for (const Node* d : found->second)
        if (d->as<FunctionDefinition>().body) out.push_back(d);
  return out;
}

// Whether a constant's initialiser calls one of the module's functions.
bool hlslprog_constants_call_functions(const NodeList& declarations) {
  std::vector<std::string> names;
  StringSet seen;
  for (const NodePtr& d : declarations)
    if (d && d->kind == NodeKind::const_declaration && d->as<ConstDeclaration>().value)
      collect_called_names(d->as<ConstDeclaration>().value.get(), names, seen);
  for (const std::string& name : names)
    if (find_function(declarations.begin(), declarations.end(), name)) return true;
  return false;
}

// One field of an interface structure: qualifier, type, name, array size, semantic.
std::string hlslprog_field(const Variable& v, bool qualified) {
  std::string line = "    " + (qualified ? interpolation_qualifier(v.metas) : std::string()) + map_type_name(v.type) +
                     " " + stage_field_name(v.name);
  if (v.array_size > 0) line += "[" + std::to_string(v.array_size) + "]";
  return line + " : " + semantic_name(v.name) + ";\n";
}

constexpr const char* kHlslprogInstanceMember = "    nointerpolation uint2 _instance : INSTANCE_INDEX;\n";

// VSInput from the "in" blocks, VSOutput from the others; their fields' rewrites.
std::string hlslprog_vertex_structs(EmitContext& context, const StageFunction& s) {
  std::string inputs, outputs;
  for (const NodePtr& io : s.io_blocks) {
    if (!io || io->kind != NodeKind::stage_io_block) continue;
    const bool input = io->as<StageIoBlock>().direction == "in";
    for (const NodePtr& f : io->as<StageIoBlock>().fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& v = f->as<Variable>();
      (input ? inputs : outputs) += hlslprog_field(v, !input);
      set_rewrite(context, (input ? "in." : "out.") + v.name,
                  MemberRewrite{(input ? "input." : "output.") + stage_field_name(v.name), v.type, 0, 0, {}});
    }
  }
  outputs = "    float4 _sv_pos : SV_Position;\n" + outputs + kHlslprogInstanceMember;
  inputs += "    uint _instance_index : SV_InstanceID;\n    uint _vertex_index : SV_VertexID;\n";
  return "struct VSInput {\n" + inputs + "};\n\nstruct VSOutput {\n" + outputs + "};\n\n";
}

// PSInput from the "in" blocks, PSOutput with a target per colour written and the
// depth when the body writes it.
std::string hlslprog_fragment_structs(EmitContext& context, const StageFunction& s) {
  std::string inputs;
  for (const NodePtr& io : s.io_blocks) {
    if (!io || io->kind != NodeKind::stage_io_block || io->as<StageIoBlock>().direction != "in") continue;
    for (const NodePtr& f : io->as<StageIoBlock>().fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& v = f->as<Variable>();
      inputs += hlslprog_field(v, true);
      set_rewrite(context, "in." + v.name, MemberRewrite{"input." + stage_field_name(v.name), v.type, 0, 0, {}});
    }
  }
  inputs += kHlslprogInstanceMember;
  std::vector<uint32_t> colors(context.color_outputs.begin(), context.color_outputs.end());
  std::sort(colors.begin(), colors.end());
  std::string targets;
  for (uint32_t c : colors) {
    const std::string d = std::to_string(c);
    targets += "    float4 color" + d + " : SV_Target" + d + ";\n";
  }
  if (s.body && uses_frag_depth(s.body.get())) targets += "    float depth : SV_Depth;\n";
  return "struct PSInput {\n" + inputs + "};\n\nstruct PSOutput {\n" + targets + "};\n\n";
}

}  // namespace

std::string interpolation_qualifier(const NodeList& metas) {
  for (const NodePtr& m : metas) {
    if (!m || m->kind != NodeKind::meta) continue;
    const std::string& name = m->as<Meta>().name;
    if (name == "flat" || name == "gl.flat") return "nointerpolation ";
    if (name == "centroid" || name == "gl.centroid") return "centroid ";
    if (name == "noperspective" || name == "gl.noperspective") return "noperspective ";
  }
  return {};
}

std::string semantic_name(std::string_view field) {
  std::string out(field);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!out.empty() && out.back() >= '0' && out.back() <= '9') out += '_';
  return out;
}

const char* const kComputeEntryParameters =
    "uint3 _group_id    : SV_GroupID,\n    uint3 _local_id    : SV_GroupThreadID,\n"
    "    uint3 _global_id   : SV_DispatchThreadID,\n    uint  _local_index : SV_GroupIndex";
const char* const kWorkgroupCountBuffer =
    "cbuffer SPIRV_Cross_NumWorkgroups : register(b0, space999)\n{\n    uint3 SPIRV_Cross_NumWorkgroups_count;\n};\n\n";

void emit_stage(StageSource& result, EmitContext& context, const Node& stage_function) {
  const StageFunction& s = stage_function.as<StageFunction>();
  result.inputs.clear();
  static const NodeList kNoDeclarations;
  const NodeList& declarations = context.module ? *context.module : kNoDeclarations;
  reset_context(context, s);

  DerivedInputs derived = derive_stage_inputs(declarations, stage_function);
  if (derived.rewritten) context.derived_input_param = derived.draw_param;

  context.implicit_instance_map = context.instanced && s.stage == "vertex" &&
                                  hlslprog_block_node(declarations, "InstanceMap") && !has_instance_map_parameter(s);

  hlslprog_inputs(context, declarations, s, result.inputs);
  if (derived.rewritten && derived.replacement)
    set_rewrite(context, derived.path, MemberRewrite{emit_node(context, *derived.replacement), "mat4", 0, 0, {}});

  if (s.stage == "fragment" && s.body) collect_color_outputs(s.body.get(), context.color_outputs);

  std::string globals;
  for (const NodePtr& d : declarations) {
    if (!d || d->kind != NodeKind::const_declaration || !d->as<ConstDeclaration>().value) continue;
    const ConstDeclaration& c = d->as<ConstDeclaration>();
    globals += "static const " + map_type_name(c.type) + " " + safe_name(c.name) + " = " +
               emit_node(context, *c.value) + ";\n";
  }
  if (s.stage == "fragment") {
    globals += "static float4 _gl_frag_coord;\nstatic bool _gl_front_facing;\n";
  } else if (s.stage == "vertex") {
    globals += "static uint _instance_index;\n";
    if (context.implicit_instance_map) globals += "static uint vn_instance_data_index;\n";
    globals += "static uint _vertex_index;\n";
  }
  const size_t stage_globals_end = globals.size();
  globals += "\n";

  std::string structs, entry_params, output_struct;
  if (s.stage == "compute") {
    context.numthreads = {workgroup_size(s.metas, "local_x"), workgroup_size(s.metas, "local_y"),
                          workgroup_size(s.metas, "local_z")};
    context.declarations += kWorkgroupCountBuffer;
    entry_params = kComputeEntryParameters;
  } else if (s.stage == "vertex") {
    structs = hlslprog_vertex_structs(context, s);
    output_struct = "VSOutput";
    entry_params = "VSInput input";
  } else if (s.stage == "fragment") {
    structs = hlslprog_fragment_structs(context, s);
    output_struct = "PSOutput";
    entry_params = "float4 _sv_frag_coord : SV_Position, PSInput input, bool _sv_front_facing : SV_IsFrontFace";
  }

  const std::vector<const Node*> reachable =
      hlslprog_reachable(declarations, s, derived.rewritten, context.instanced);
  std::string prototypes;
  for (const Node* f : reachable) {
    const FunctionDefinition& d = f->as<FunctionDefinition>();
    prototypes += map_type_name(d.return_type) + " " + safe_name(d.name) + "(" +
                  emit_parameters(declarations, d.parameters) + ");\n";
  }
  if (!prototypes.empty()) prototypes += "\n";

  std::string entry;
  std::string prologue;
  if (s.stage == "compute") {
    const std::string body = s.body ? emit_node(context, *s.body) : "{}";
    entry = "[numthreads(" + context.numthreads[0] + ", " + context.numthreads[1] + ", " + context.numthreads[2] +
            ")]\nvoid " + s.name + "(" + entry_params + ")\n" + body + "\n\n";
  } else if (s.stage == "vertex") {
    prologue = "    _instance_index = input._instance_index;\n";
    if (context.implicit_instance_map)
      prologue += "    vn_instance_data_index = " + instance_data_lookup("input._instance_index") + ";\n";
    prologue += "    _vertex_index = input._vertex_index;\n    output._instance.x = input._instance_index;\n";
    prologue += "    output._instance.y = " + instance_data_index(context) + ";\n";
  } else if (s.stage == "fragment") {
    prologue = "    _gl_frag_coord = _sv_frag_coord;\n    _gl_front_facing = _sv_front_facing;\n";
  }
  std::string body;
  if (s.stage == "vertex" || s.stage == "fragment") body = entry_body(context, output_struct, prologue, s.body.get());
  else if (s.stage != "compute") entry = "void " + s.name + "() " + (s.body ? emit_node(context, *s.body) : "{}") + "\n\n";

  context.indent = 0;
  std::string functions;
  // Callees before their callers, as glslang's call-graph check wants them (docs/shader_glsl.md).
  for (auto f = reachable.rbegin(); f != reachable.rend(); ++f) functions += emit_function(context, **f);

  if (s.stage == "fragment" && context.reads_instance) {
    // Module functions read the instance numbers through a static the entry sets.
    globals.insert(stage_globals_end, "static uint2 _instance;\n");
    if (s.body) body.insert(body.find(prologue) + prologue.size(), "    _instance = input._instance;\n");
  }
  if (s.stage == "vertex" || s.stage == "fragment")
    entry = output_struct + " " + s.name + "(" + entry_params + ")\n" + body + "\n\n";

  // Prototypes refer to types only; when a constant's initialiser calls a function
  // they go ahead of the constants.
  const bool early = hlslprog_constants_call_functions(declarations);
  result.source = "#pragma pack_matrix(column_major)\n\n" + context.declarations + structs +
                  (early ? prototypes + globals : globals + prototypes) + context.resolve_functions + entry + functions;
}

}  // namespace emslc::hlsl
