// WGSL modules of stage functions: the per-function set-up (structs, inputs,
// the derived matrix, the fragment's outputs, constants), the compute, vertex
// and fragment wrappers, and the module assembly with the entry body.

#include "shader_compiler/wgsl/emslc.wgsl.program.h"

#include <algorithm>
#include <map>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.types.h"
#include "shader_compiler/sema/emslc.uses.h"
#include "shader_compiler/wgsl/emslc.wgsl.emit.h"
#include "shader_compiler/wgsl/emslc.wgsl.inputs.h"

namespace emslc::wgsl {
namespace {

constexpr const char* kPrologue = "diagnostic(off, derivative_uniformity);\n\n";
constexpr const char* kNanFunction = "fn _zede_nan() -> f32 { var z = 0.0; return z / z; }\n\n";
constexpr const char* kInstancePair = "    @interpolate(flat) @location(0) _instance : vec2<u32>,\n";
constexpr const char* kComputeParameters =
    "@builtin(global_invocation_id) _global_id: vec3u,\n"
    "    @builtin(local_invocation_id) _local_id: vec3u,\n"
    "    @builtin(workgroup_id) _group_id: vec3u,\n"
    "    @builtin(local_invocation_index) _local_index: u32,\n"
    "    @builtin(num_workgroups) _group_count: vec3u";

void fail(WgslEmitter& e, const Node& at, std::string what) {
  e.errors.push_back({std::move(what), static_cast<int32_t>(at.start_row) + 1});
}

bool is_integer_type(std::string_view type) {
  const std::string c = canonical_type_spelling(type);
  return c == "int" || c == "uint" || c == "int2" || c == "int3" || c == "int4" || c == "uint2" || c == "uint3" ||
         c == "uint4";
}

// Whether a stage field can cross the stage interface; a field that cannot is an error naming it.
bool passable(WgslEmitter& e, const Node& field, const char* side) {
  const Variable& v = field.as<Variable>();
  const std::string c = canonical_type_spelling(v.type);
  std::string why;
  if (c == "bool" || c == "bool2" || c == "bool3" || c == "bool4") why = "is a boolean";
  else if (v.array_size != 0) why = "is an array";
  if (why.empty()) return true;
  fail(e, field, std::string(side) + " `" + v.name + "` " + why + ", which WGSL cannot pass between stages");
  return false;
}

// The field's matrix shape, or none.
MatrixField matrix_field(const Variable& v) {
  const auto [columns, rows] = matrix_shape(canonical_type_spelling(v.type));
  if (columns == 0) return {};
  return {stage_field_name(v.name), type_name(v.type), columns};
}

std::string column_type(const Variable& v) {
  return "vec" + std::to_string(matrix_shape(canonical_type_spelling(v.type)).second) + "f";
}

// Interpolation of a field crossing to or from a fragment stage: integers are always flat.
std::string varying_interpolation(const Variable& v) {
  return is_integer_type(v.type) ? std::string("@interpolate(flat) ") : interpolation_attribute(v.metas);
}

// The location an input field fixes with an attribute of leading digits (the last one counts), or -1.
int64_t explicit_location(const Variable& v) {
  int64_t found = -1;
  for (const NodePtr& m : v.metas) {
    if (!m || m->kind != NodeKind::meta) continue;
    const std::string& name = m->as<Meta>().name;
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    int64_t n = 0;
    for (size_t i = 0; i < name.size() && name[i] >= '0' && name[i] <= '9' && n < (1 << 20); ++i)
      n = n * 10 + (name[i] - '0');
    found = n;
  }
  return found;
}

// "1" for a missing size, its value when it is a positive decimal integer, else
// "1" and an error showing the value.
std::string local_size(WgslEmitter& e, const StageFunction& s, const char* name) {
  const std::string size = workgroup_size(s.metas, name);
  if (size.find_first_not_of("0123456789") == std::string::npos) return size;
  const std::string* value = meta_value(s.metas, name);
  e.errors.push_back({std::string(name) + " `" + (value ? shown_in_comment(*value) : std::string()) +
                          "` is not a positive decimal integer",
                      s.body ? static_cast<int32_t>(s.body->start_row) + 1 : 0});
  return "1";
}

// The module functions the entry reaches, overloads together, in first-call order.
std::vector<const Node*> reached_functions(const WgslEmitter& e, const StageFunction& s) {
  std::vector<const Node*> out;
  if (!s.body) return out;
  const NodeList& declarations = *e.module;
  std::vector<std::string> names;
  StringSet seen;
  if (!e.mvp_draw_name.empty() && seen.insert("get_mvp").second) names.push_back("get_mvp");
  if (e.instanced && seen.insert("instance_overrides").second) names.push_back("instance_overrides");
  // The constants set in the entry call module functions too.
  for (const NodePtr& d : declarations)
    if (d && d->kind == NodeKind::const_declaration) collect_called_names(d->as<ConstDeclaration>().value.get(), names, seen);
  collect_called_names(s.body.get(), names, seen);
  reach_called_functions(declarations, names, seen);
  for (const std::string& name : names)
    for (const Node* f : collect_functions(declarations, name))
      if (f->as<FunctionDefinition>().body) out.push_back(f);
  return out;
}

// Every "return output;" of the entry body preceded by the columns of the matrix outputs.
void set_matrix_outputs(std::string& body, const std::vector<MatrixField>& outputs) {
  if (outputs.empty()) return;
  std::string copy;
  for (const MatrixField& m : outputs)
    for (int32_t c = 0; c < m.columns; ++c)
      copy += "output." + m.name + "_row" + std::to_string(c) + " = _zede_out_" + m.name + "[" + std::to_string(c) +
              "]; ";
  const std::string ret = "return output;";
  for (size_t at = body.find(ret); at != std::string::npos; at = body.find(ret, at + copy.size() + ret.size()))
    body.insert(at, copy);
}

}  // namespace

void emit_structs(WgslEmitter& e) {
  for (const NodePtr& d : *e.module) {
    if (!d || d->kind != NodeKind::struct_def) continue;
    const StructDef& s = d->as<StructDef>();
    e.declarations += "struct " + type_name(s.name) + " {\n";
    for (const NodePtr& f : s.fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& v = f->as<Variable>();
      const std::string t = type_name(v.type);
      const std::string type = v.array_size > 0   ? "array<" + t + ", " + std::to_string(v.array_size) + ">"
                               : v.array_size < 0 ? "array<" + t + ">"
                                                  : t;
      e.declarations += "  " + escape_reserved(v.name) + ": " + type + ",\n";
    }
    e.declarations += "}\n\n";
  }
}

void compute_wrapper(WgslEmitter& e, const StageFunction& s, WgslEntry& entry) {
  e.local_size_x = local_size(e, s, "local_x");
  e.local_size_y = local_size(e, s, "local_y");
  e.local_size_z = local_size(e, s, "local_z");
  entry.attribute =
      "@compute @workgroup_size(" + e.local_size_x + ", " + e.local_size_y + ", " + e.local_size_z + ")\n";
  entry.parameters = kComputeParameters;
}

void vertex_wrapper(WgslEmitter& e, const StageFunction& s, WgslEntry& entry) {
  std::string inputs, outputs;
  int64_t location = 0;
  std::map<int64_t, std::string> taken;  // location to the input holding it
  for (const Node* f : stage_io_fields(s, true)) {
    const Variable& v = f->as<Variable>();
    const std::string n = stage_field_name(v.name);  // the member's WGSL name
    if (!passable(e, *f, "vertex input")) continue;
    if (int64_t fixed = explicit_location(v); fixed >= 0) location = fixed;
    const MatrixField matrix = matrix_field(v);
    const int32_t count = matrix.columns ? matrix.columns : 1;
    for (int32_t i = 0; i < count; ++i) {
      auto [held, fresh] = taken.emplace(location + i, v.name);
      if (!fresh)
        fail(e, *f, "vertex input `" + v.name + "` takes location " + std::to_string(location + i) +
                        ", which `" + held->second + "` holds already");
    }
    if (matrix.columns) {
      const std::string column = column_type(v);
      for (int32_t i = 0; i < matrix.columns; ++i)
        inputs += "    @location(" + std::to_string(location + i) + ") " + n + "_row" + std::to_string(i) +
                  " : " + column + ",\n";
      e.renames.set("in." + v.name, {n, v.type, 0, {}});
      entry.matrix_inputs.push_back(matrix);
    } else {
      inputs += "    @location(" + std::to_string(location) + ") " + n + " : " + type_name(v.type) + ",\n";
      e.renames.set("in." + v.name, {"input." + n, v.type, 0, {}});
    }
    location += count;
  }
  int32_t next = 1;
  for (const Node* f : stage_io_fields(s, false)) {
    const Variable& v = f->as<Variable>();
    const std::string n = stage_field_name(v.name);  // the member's WGSL name
    if (!passable(e, *f, "vertex output")) continue;
    const std::string interpolation = varying_interpolation(v);
    const MatrixField matrix = matrix_field(v);
    if (matrix.columns) {
      const std::string column = column_type(v);
      for (int32_t i = 0; i < matrix.columns; ++i)
        outputs += "    " + interpolation + "@location(" + std::to_string(next++) + ") " + n + "_row" +
                   std::to_string(i) + " : " + column + ",\n";
      e.renames.set("out." + v.name, {"_zede_out_" + n, v.type, 0, {}});
      entry.matrix_outputs.push_back(matrix);
    } else {
      outputs += "    " + interpolation + "@location(" + std::to_string(next++) + ") " + n + " : " +
                 type_name(v.type) + ",\n";
      e.renames.set("out." + v.name, {"output." + n, v.type, 0, {}});
    }
  }
  inputs += "    @builtin(vertex_index) _vertex_index : u32,\n    @builtin(instance_index) _instance_index : u32,\n";
  outputs = "    @builtin(position) _sv_pos : vec4f,\n" + outputs + kInstancePair;
  entry.stage_structs = "struct VSInput {\n" + inputs + "}\n\nstruct VSOutput {\n" + outputs + "}\n\n";
  entry.output_type = "VSOutput";
  entry.attribute = "@vertex\n";
  entry.parameters = "input: VSInput";
  entry.return_suffix = " -> VSOutput";
}

void fragment_wrapper(WgslEmitter& e, const StageFunction& s, WgslEntry& entry) {
  std::string inputs;
  int32_t location = 1;
  for (const Node* f : stage_io_fields(s, true)) {
    const Variable& v = f->as<Variable>();
    const std::string n = stage_field_name(v.name);  // the member's WGSL name
    if (!passable(e, *f, "fragment input")) continue;
    const std::string interpolation = varying_interpolation(v);
    const MatrixField matrix = matrix_field(v);
    if (matrix.columns) {
      const std::string column = column_type(v);
      for (int32_t i = 0; i < matrix.columns; ++i)
        inputs += "    " + interpolation + "@location(" + std::to_string(location++) + ") " + n + "_row" +
                  std::to_string(i) + " : " + column + ",\n";
      e.renames.set("in." + v.name, {n, v.type, 0, {}});
      entry.matrix_inputs.push_back(matrix);
    } else {
      inputs += "    " + interpolation + "@location(" + std::to_string(location++) + ") " + n + " : " +
                type_name(v.type) + ",\n";
      e.renames.set("in." + v.name, {"input." + n, v.type, 0, {}});
    }
  }
  inputs += kInstancePair;
  inputs += "    @builtin(position) _frag_coord : vec4f,\n    @builtin(front_facing) _front_facing : bool,\n";
  std::vector<uint32_t> colors(e.color_targets.begin(), e.color_targets.end());
  std::sort(colors.begin(), colors.end());
  std::string outputs;
  for (uint32_t c : colors)
    outputs += "    @location(" + std::to_string(c) + ") color" + std::to_string(c) + " : vec4f,\n";
  if (e.writes_frag_depth) outputs += "    @builtin(frag_depth) depth : f32,\n";
  entry.stage_structs += "struct PSInput {\n" + inputs + "}\n\n";
  if (!outputs.empty()) {
    entry.stage_structs += "struct PSOutput {\n" + outputs + "}\n\n";
    entry.output_type = "PSOutput";
    entry.return_suffix = " -> PSOutput";
  }
  entry.attribute = "@fragment\n";
  entry.parameters = "input: PSInput";
}

std::string finish_module(WgslEmitter& e, const StageFunction& s, const WgslEntry& entry) {
  const std::vector<const Node*> functions = reached_functions(e, s);
  std::string body;
  if (s.stage == "compute") {
    e.indent = 0;
    e.in_entry = 1;
    body = s.body ? emit_node(e, *s.body) : "{}";
    if (!entry.constant_setup.empty() && body.starts_with("{\n")) body = "{\n" + entry.constant_setup + body.substr(2);
  } else if (s.stage == "vertex" || s.stage == "fragment") {
    e.indent = 0;
    e.in_entry = 1;
    body = "{\n" + entry.constant_setup;
    if (!entry.output_type.empty()) body += "    var output: " + entry.output_type + ";\n";
    for (const MatrixField& m : entry.matrix_inputs) {
      body += "    var " + m.name + " : " + m.type + " = " + m.type + "(";
      for (int32_t c = 0; c < m.columns; ++c)
        body += std::string(c ? ", " : "") + "input." + m.name + "_row" + std::to_string(c);
      body += ");\n";
    }
    for (const MatrixField& m : entry.matrix_outputs) body += "    var _zede_out_" + m.name + " : " + m.type + ";\n";
    if (s.stage == "fragment") body += "    _frag_coord = input._frag_coord;\n    _front_facing = input._front_facing;\n";
    if (s.stage == "vertex" && e.instanced) {
      if (e.has_instance_map)
        body += "    let vn_instance_data_index : u32 = " + instance_data_lookup("input._instance_index") + ";\n";
      body += "    output._instance.x = input._instance_index;\n";
      body += "    output._instance.y = " + instance_data_index(e) + ";\n";
    }
    // The body block's statements, one level in, without its braces.
    if (s.body) {
      const std::string block = emit_node(e, *s.body);
      if (block.size() >= 3 && block.starts_with("{\n") && block.back() == '}') body += block.substr(2, block.size() - 3);
    }
    body += s.stage == "fragment" && entry.output_type.empty() ? "}" : "    return output;\n}";
    set_matrix_outputs(body, entry.matrix_outputs);
  } else {
    body = "{}";
  }
  e.indent = 0;
  e.in_entry = 0;
  const std::string entry_text = entry.attribute + "fn " + escape_reserved(s.name) + "(" + entry.parameters + ")" +
                                 entry.return_suffix + " " + body + "\n\n";
  std::string function_text;
  for (const Node* f : functions) function_text += emit_function(e, *f);

  std::string out = kPrologue + e.declarations;
  if (!e.hoisted.empty()) out += e.hoisted + "\n";
  out += entry.stage_structs;
  if (s.stage == "fragment") out += "var<private> _frag_coord : vec4f;\nvar<private> _front_facing : bool;\n";
  out += entry.constants;
  if (e.uses_nan) out += kNanFunction;
  return out + function_text + e.helper_functions + entry_text;
}

// The input an assignment target lies in ("d" for `input.d.pos.x = ...`), or empty.
std::string written_input(const Node* target) {
  const Node* below = nullptr;
  while (target && (target->kind == NodeKind::index_expression || target->kind == NodeKind::member_expression)) {
    below = target;
    target = target->kind == NodeKind::index_expression ? target->as<Index>().object.get()
                                                         : target->as<Member>().object.get();
  }
  if (!target || target->kind != NodeKind::identifier || target->as<std::string>() != "input") return {};
  return below && below->kind == NodeKind::member_expression ? below->as<Member>().member : std::string();
}

// WebGPU binds no writable storage in a vertex stage: every write of one of `inputs` there fails.
void refuse_vertex_writes(WgslEmitter& e, const Node* body, const StringSet& inputs) {
  walk_body(body, [&](const Node& n) {
    const Node* target = n.kind == NodeKind::assignment_expression ? n.as<Assignment>().left.get()
                         : n.kind == NodeKind::update_expression   ? n.as<Update>().operand.get()
                                                                   : nullptr;
    const std::string input = written_input(target);
    if (!input.empty() && inputs.contains(input))
      e.errors.push_back({"input `" + input + "` is written in a vertex stage, where WGSL storage buffers are read-only",
                          static_cast<int32_t>(n.start_row) + 1});
  });
}

// Whether a constant's value cannot be a WGSL constant expression: it holds a NaN (no constant
// may be one), calls a function of the module (the prelude's among them) or reads a constant
// that cannot be one either.
bool runtime_constant(const WgslEmitter& e, const Node& value, const StringSet& runtime) {
  bool found = false;
  walk_body(&value, [&](const Node& n) {
    if (n.kind == NodeKind::nan_literal) found = true;
    if (n.kind == NodeKind::identifier && runtime.contains(n.as<std::string>())) found = true;
    if (n.kind == NodeKind::call_expression) {
      const Call& call = n.as<Call>();
      if (call.callee && call.callee->kind == NodeKind::identifier &&
          !collect_functions(*e.module, call.callee->as<std::string>()).empty())
        found = true;
    }
  });
  return found;
}

// The module's constants: WGSL constants where they can be, else private variables the entry
// sets before its own statements, in declaration order.
void write_constants(WgslEmitter& e, WgslEntry& entry) {
  StringSet runtime;
  for (const NodePtr& d : *e.module) {
    if (!d || d->kind != NodeKind::const_declaration || !d->as<ConstDeclaration>().value) continue;
    const ConstDeclaration& c = d->as<ConstDeclaration>();
    const std::string name = escape_reserved(c.name);
    const std::string value = emit_node(e, *c.value);
    if (runtime_constant(e, *c.value, runtime)) {
      runtime.insert(c.name);
      entry.constants += "var<private> " + name + " : " + type_name(c.type) + ";\n";
      entry.constant_setup += "    " + name + " = " + value + ";\n";
    } else {
      entry.constants += "const " + name + " : " + type_name(c.type) + " = " + value + ";\n";
    }
  }
  if (!entry.constants.empty()) entry.constants += "\n";
}

ModuleText emit_module(WgslEmitter& e, const Node& stage_function) {
  const StageFunction& s = stage_function.as<StageFunction>();
  static const NodeList kNone;
  if (!e.module) e.module = &kNone;
  const NodeList& declarations = *e.module;
  ModuleText result;

  e.stage = s.stage;
  e.renames = RenameMap();
  e.declarations.clear();
  e.helper_functions.clear();
  e.mvp_draw_name.clear();
  e.color_targets.clear();
  e.local_names = StringSet();
  e.declared_blocks = StringSet();
  e.body = s.body.get();
  e.writes_frag_depth = 0;
  collect_atomics(e, s.body.get());
  emit_structs(e);
  e.binding_counters = {};

  const DerivedInputs derived = derive_stage_inputs(declarations, stage_function);
  if (derived.rewritten) e.mvp_draw_name = derived.draw_param;

  bool takes_instance_map = false;
  for (const NodePtr& p : s.parameters)
    if (p && p->kind == NodeKind::variable && p->as<Variable>().type == "InstanceMap") takes_instance_map = true;
  const InputBlock* instance_map = find_input_block(declarations, "InstanceMap");
  e.has_instance_map = e.instanced && s.stage == "vertex" && instance_map && !takes_instance_map;

  StringSet read_only;
  for (const NodePtr& p : s.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    // A vertex stage reads a #readwrite block as read-only storage.
    bool readwrite = has_meta(v.metas, "readwrite") || has_meta(block->metas, "readwrite");
    if (readwrite && s.stage == "vertex") {
      read_only.insert(v.name);
      readwrite = false;
    }
    FunctionInput inst, mat;
    result.inputs.push_back(
        emit_input(e, v.name, *block, readwrite, meta_enabled(block->metas, "instanced"), inst, mat));
    if (!inst.name.empty()) result.inputs.push_back(std::move(inst));
    if (!mat.name.empty()) result.inputs.push_back(std::move(mat));
  }
  if (!read_only.empty()) refuse_vertex_writes(e, s.body.get(), read_only);
  if (e.has_instance_map) {
    FunctionInput inst, mat;
    result.inputs.push_back(emit_input(e, "instance_map", *instance_map, false, false, inst, mat));
  }
  if (derived.rewritten && derived.replacement)
    e.renames.set(derived.path, {emit_node(e, *derived.replacement), "mat4", 0, {}});

  if (s.body && s.stage == "fragment") {
    collect_color_outputs(s.body.get(), e.color_targets);
    e.writes_frag_depth = uses_frag_depth(s.body.get());
  }

  WgslEntry entry;
  write_constants(e, entry);

  if (s.stage == "fragment") fragment_wrapper(e, s, entry);
  else if (s.stage == "compute") compute_wrapper(e, s, entry);
  else if (s.stage == "vertex") vertex_wrapper(e, s, entry);
  result.code = finish_module(e, s, entry);
  return result;
}

}  // namespace emslc::wgsl
