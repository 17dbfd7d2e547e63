// Metal sources of stage functions: the per-function set-up (structs, atomics,
// the derived matrix, inputs, samplers, fragment outputs, constants), the stage
// interface records, the entry body and signature, and the file assembly.

#include "shader_compiler/msl/emslc.msl.program.h"

#include <algorithm>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/msl/emslc.msl.emit.h"
#include "shader_compiler/msl/emslc.msl.inputs.h"
#include "shader_compiler/sema/emslc.metas.h"

namespace emslc::msl {
namespace {

constexpr const char* kHeader = "#include <metal_stdlib>\nusing namespace metal;\n\n";
constexpr const char* kPosition = "    float4 position [[position]];\n";
constexpr const char* kInstancePair = "    [[flat]] uint2 _instance [[user(loc0)]];\n";
constexpr const char* kComputeParameters =
    "uint3 _global_id   [[thread_position_in_grid]],\n"
    "    uint3 _local_id    [[thread_position_in_threadgroup]],\n"
    "    uint3 _group_id    [[threadgroup_position_in_grid]],\n"
    "    uint  _local_index [[thread_index_in_threadgroup]],\n"
    "    uint3 _group_count [[threadgroups_per_grid]]";
constexpr const char* kVertexParameters = "uint _vertex_index [[vertex_id]],\n    uint _instance_index [[instance_id]]";
constexpr const char* kVertexInput = "VSInput input [[stage_in]],\n    ";
constexpr const char* kFragmentParameters = "VSOutput input [[stage_in]],\n    bool _front_facing [[front_facing]]";

const NodeList& module_declarations(const Context& c) {
  static const NodeList none;
  return c.module_decls ? *c.module_decls : none;
}

void fail(Context& c, const Node& at, std::string what) {
  c.problems.push_back({std::move(what), static_cast<int32_t>(at.start_row) + 1});
}

// The first input block node of the name, or null.
const Node* block_node(const NodeList& declarations, std::string_view name) {
  return find_input_block_node(declarations, name);
}

// A stage field Metal can declare; an array field (whose member would lose its bounds) is a problem.
bool passable(Context& c, const Node& field) {
  const Variable& v = field.as<Variable>();
  if (v.array_size == 0) return true;
  fail(c, field, "stage field `" + v.name + "` is an array, which the Metal target cannot pass between stages");
  return false;
}

// A stage field's member name: safe, and never one of the members the back end adds.
std::string stage_field_name(const std::string& name) {
  if (name == "position" || name == "_instance") return name + "_";
  return safe_name(name);
}

// A user-location member of VSOutput, numbered from `next_location`.
std::string varying(Context& c, const Variable& v) {
  return "    " + interpolation_attribute(v.metas) + type_name(v.type) + " " + stage_field_name(v.name) + " [[user(loc" +
         std::to_string(c.next_location++) + ")]];\n";
}

// The work-group size along one axis: a positive decimal integer, else "1" and a problem showing the value.
std::string local_size(Context& c, const Node& function, const char* name) {
  const StageFunction& s = function.as<StageFunction>();
  const std::string size = workgroup_size(s.metas, name);
  if (size.find_first_not_of("0123456789") == std::string::npos) return size;
  const std::string* value = meta_value(s.metas, name);
  fail(c, function,
       std::string(name) + " `" + (value ? shown_in_comment(*value) : std::string()) +
           "` is not a positive decimal integer");
  return "1";
}

void vertex_interface(Context& c, const StageFunction& s, StageInterface& out) {
  std::string inputs, outputs;
  int32_t attribute = 0;
  for (const Node* f : stage_io_fields(s, true)) {
    if (!passable(c, *f)) continue;
    const Variable& v = f->as<Variable>();
    const std::string T = type_name(v.type);
    int32_t columns = 0;
    std::string column;
    if (split_matrix_type(T, columns, column)) {
      std::string joined;
      for (int32_t i = 0; i < columns; ++i) {
        const std::string part = stage_field_name(v.name) + "_" + std::to_string(i);
        inputs += "    " + column + " " + part + " [[attribute(" + std::to_string(attribute + i) + ")]];\n";
        joined += (i ? ", input." : "input.") + part;
      }
      attribute += columns;
      c.input_bindings.set("in." + v.name, {T + "(" + joined + ")", v.type, 0, 0, {}});
    } else {
      inputs += "    " + T + " " + stage_field_name(v.name) + " [[attribute(" + std::to_string(attribute++) + ")]];\n";
      c.input_bindings.set("in." + v.name, {"input." + stage_field_name(v.name), v.type, 0, 0, {}});
    }
  }
  for (const Node* f : stage_io_fields(s, false)) {
    if (!passable(c, *f)) continue;
    const Variable& v = f->as<Variable>();
    outputs += varying(c, v);
    c.input_bindings.set("out." + v.name, {"output." + stage_field_name(v.name), v.type, 0, 0, {}});
  }
  if (!inputs.empty()) out.structs = "struct VSInput {\n" + inputs + "};\n\n";
  out.structs += "struct VSOutput {\n" + std::string(kPosition) + outputs + kInstancePair + "};\n\n";
  out.attribute = "[[vertex]]\n";
  out.return_type = "VSOutput";
  c.entry_params = (inputs.empty() ? "" : kVertexInput) + std::string(kVertexParameters) + c.entry_params;
}

void fragment_interface(Context& c, const StageFunction& s, StageInterface& out) {
  std::string inputs;
  for (const Node* f : stage_io_fields(s, true)) {
    if (!passable(c, *f)) continue;
    const Variable& v = f->as<Variable>();
    inputs += varying(c, v);
    c.input_bindings.set("in." + v.name, {"input." + stage_field_name(v.name), v.type, 0, 0, {}});
  }
  std::vector<uint32_t> colors(c.color_outputs.begin(), c.color_outputs.end());
  std::sort(colors.begin(), colors.end());
  std::string outputs;
  for (uint32_t n : colors) {
    const std::string i = std::to_string(n);
    outputs += "    float4 color" + i + " [[color(" + i + ")]];\n";
  }
  if (c.writes_frag_depth) outputs += "    float depth [[depth(any)]];\n";
  out.structs = "struct VSOutput {\n" + std::string(kPosition) + inputs + kInstancePair + "};\n\n" +
                "struct PSOutput {\n" + outputs + "};\n\n";
  out.attribute = "[[fragment]]\n";
  out.return_type = "PSOutput";
  c.entry_params = kFragmentParameters + c.entry_params;
}

// The body of a vertex or fragment entry: the output and stage records, the instance pair,
// the body's statements one level in, the fragment's copies and the return.
std::string entry_body(Context& c, const StageFunction& s, const StageInterface& interface) {
  if (!s.body) return "{}";
  c.indent_level = 0;
  c.in_entry_body = true;
  std::string body = "{\n";
  if (!interface.return_type.empty()) body += "    " + interface.return_type + " output = {};\n";
  if (!c.stage_var.empty()) body += "    " + stage_struct_name(c.stage_kind) + " stage = {};\n" + stage_builtin_copies(c.stage_kind);
  if (c.stage_kind == "vertex" && c.instanced) {
    if (c.bind_instance_map) body += "    stage.instance_data_index = " + instance_data_lookup("_instance_index") + ";\n";
    body += "    output._instance.x = _instance_index;\n";
    body += "    output._instance.y = " + instance_index_expression(c) + ";\n";
  }
  // The block's statements without its braces: top-level struct literals are expanded as in any block.
  const std::string block = emit_node(c, *s.body);
  if (block.size() >= 3 && block.starts_with("{\n") && block.back() == '}') body += block.substr(2, block.size() - 3);
  const std::string copies = fragment_output_copies(c);
  if (!copies.empty()) body += "    " + copies + "\n";
  body += "    return output;\n}";
  c.indent_level = 0;
  c.in_entry_body = false;
  return body;
}

// The body of a compute entry (or of any other stage): the stage record first.
std::string compute_body(Context& c, const StageFunction& s) {
  if (!s.body) return "{}";
  c.in_entry_body = true;
  std::string body = emit_node(c, *s.body);
  c.in_entry_body = false;
  if (!c.stage_var.empty() && !body.empty() && body[0] == '{')
    body.insert(1, "\n    " + stage_struct_name(c.stage_kind) + " stage = {};\n" + stage_builtin_copies(c.stage_kind));
  return body;
}

}  // namespace

StageInterface stage_interface(Context& c, const StageFunction& s) {
  StageInterface out;
  if (s.stage == "vertex") {
    vertex_interface(c, s, out);
  } else if (s.stage == "fragment") {
    fragment_interface(c, s, out);
  } else if (s.stage == "compute") {
    out.attribute = "[[kernel]]\n";
    c.entry_params = kComputeParameters + c.entry_params;
  }
  return out;
}

std::string emit_constants(Context& c) {
  std::string out;
  for (const Node* d : declarations_of_kind(module_declarations(c), NodeKind::const_declaration)) {
    const ConstDeclaration& k = d->as<ConstDeclaration>();
    if (!k.value) continue;
    out += "constant " + type_name(k.type) + " " + safe_name(k.name) + " = " + emit_node(c, *k.value) + ";\n";
  }
  return out.empty() ? out : out + "\n";
}

void emit_stage_function(StageSource& result, Context& c, const Node& stage_function) {
  const StageFunction& s = stage_function.as<StageFunction>();
  const NodeList& declarations = module_declarations(c);
  const std::string record_name = stage_struct_name(s.stage);

  // 1. Preparation.
  c.stage_kind = s.stage;
  c.stage_var = record_name.empty() ? "" : "stage";
  c.stage_param = record_name.empty() ? "" : "thread " + record_name + "& stage";
  c.input_bindings = OrderedTextMap<InputBinding>();
  c.struct_defs.clear();
  c.resolver_defs.clear();
  c.helper_defs.clear();
  c.helpers = StringSet();
  c.entry_params.clear();
  c.body = s.body.get();
  c.next_buffer = 0;
  c.next_texture = 0;
  c.next_location = 1;
  c.color_outputs.clear();
  c.local_types.clear();
  c.reserved_locals = StringSet();
  c.renames.clear();
  c.sampler_names.clear();
  c.atomic_shared = StringSet();
  c.atomic_inputs = StringSet();
  c.vector_padded_fields = StringSet();
  c.declared_blocks = StringSet();
  c.use_samplers_struct = true;
  c.mvp_draw_input.clear();
  c.writes_frag_depth = false;
  write_struct_defs(c, declarations);
  if (s.body) collect_atomic_uses(declarations, s.body.get(), c.atomic_shared, c.atomic_inputs);

  // 2. The derived view-projection matrix.
  const DerivedInputs derived = derive_stage_inputs(declarations, stage_function);
  if (derived.rewritten) c.mvp_draw_input = derived.draw_param;

  // 3. Whether an instanced vertex entry binds the instance map itself.
  bool takes_instance_map = false;
  for (const NodePtr& p : s.parameters)
    if (p && p->kind == NodeKind::variable && p->as<Variable>().type == "InstanceMap") takes_instance_map = true;
  const Node* instance_map = block_node(declarations, "InstanceMap");
  c.bind_instance_map = c.instanced && s.stage == "vertex" && instance_map && !takes_instance_map;

  // 4. The inputs, their records in order: the input, its instance table, its material table.
  auto add_input = [&](const std::string& name, const Node& block, bool readwrite, bool instanced) {
    FunctionInput record, inst, mat;
    declare_input(record, c, name, block, readwrite, instanced, inst, mat);
    result.inputs.push_back(std::move(record));
    if (!inst.name.empty()) result.inputs.push_back(std::move(inst));
    if (!mat.name.empty()) result.inputs.push_back(std::move(mat));
  };
  for (const NodePtr& p : s.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    const Node* block = block_node(declarations, v.type);
    if (!block) continue;
    const bool readwrite = has_meta(v.metas, "readwrite") || has_meta(block->as<InputBlock>().metas, "readwrite");
    add_input(v.name, *block, readwrite, is_instanced_block(*block));
  }
  if (c.bind_instance_map) add_input("instance_map", *instance_map, false, false);

  // 5. The derived matrix's binding and the samplers' argument buffer.
  if (derived.rewritten && derived.replacement)
    c.input_bindings.set(derived.path, {emit_node(c, *derived.replacement), "mat4", 0, 0, {}});
  if (c.use_samplers_struct && !c.sampler_names.empty()) {
    c.struct_defs += "struct Samplers\n{\n";
    for (const std::string& line : c.sampler_names) c.struct_defs += line;
    c.struct_defs += "};\n\n";
    c.entry_params += ",\n    constant Samplers& smp [[buffer(30)]]";
  }

  // 6. The fragment's colour and depth outputs, over the body and the functions it reaches.
  if (s.stage == "fragment" && s.body) {
    collect_color_outputs(declarations, s.body.get(), c.color_outputs);
    c.writes_frag_depth = uses_frag_depth(declarations, s.body.get());
  }

  // 7. Constants; 8. the stage interface; 9. the called functions.
  const std::string constants = emit_constants(c);
  if (s.stage == "compute") {
    c.local_size_x = local_size(c, stage_function, "local_x");
    c.local_size_y = local_size(c, stage_function, "local_y");
    c.local_size_z = local_size(c, stage_function, "local_z");
  }
  const StageInterface interface = stage_interface(c, s);
  const CalledFunctions called = called_functions(c, s.body.get(), derived.rewritten);
  const std::string prototypes = emit_prototypes(c, called);

  // 10. The entry body; 11. the definitions; 12. the signature and the file.
  const bool drawn = s.stage == "vertex" || s.stage == "fragment";
  const std::string body = drawn ? entry_body(c, s, interface) : compute_body(c, s);
  const std::string definitions = emit_definitions(c, called);
  const std::string entry_name = safe_name(s.name) + (c.instanced ? "__instanced" : "");
  std::string entry;
  if (s.stage == "compute") entry = interface.attribute + "void " + entry_name + "(" + c.entry_params + ")\n";
  else if (drawn) entry = interface.attribute + interface.return_type + " " + entry_name + "(" + c.entry_params + ")\n";
  else entry = "void " + entry_name + "() ";
  entry += body + "\n\n";

  std::string code = kHeader;
  code += c.struct_defs;
  code += emit_stage_struct(s.stage, c.color_outputs);
  code += interface.structs;
  code += c.helper_defs;
  code += constants;
  code += prototypes;
  code += c.resolver_defs;
  code += entry;
  code += definitions;
  result.code = std::move(code);
}

}  // namespace emslc::msl
