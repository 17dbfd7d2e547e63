// Stage programs: struct declarations, input blocks with their records and
// instance resolution, the stage interface, reached functions with forward
// declarations, the entry wrapper and the numbered preamble.

#include "shader_compiler/glsl/emslc.glsl.program.h"

#include <unordered_map>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/driver/emslc.target.h"
#include "shader_compiler/glsl/emslc.glsl.names.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc::glsl {

namespace {

// Descriptor set of a block: its binding rate.
int32_t glslprog_block_set(const NodeList& metas) { return static_cast<int32_t>(binding_rate(metas)); }

const Node* glslprog_find_block(const NodeList& declarations, std::string_view name) {
  return find_input_block_node(declarations, name);
}

bool glslprog_data_bearing(std::string_view type) { return !is_image_type(type) || is_sampled_image_type(type); }


}  // namespace

bool is_image_format(std::string_view name) {
  static const StringSet formats = [] {
    StringSet s;
    for (const char* f : {"rgba32f",     "rgba16f",    "rg32f",     "rg16f",     "r11f_g11f_b10f",
                          "r32f",        "r16f",       "rgba16",    "rgb10_a2",  "rgba8",
                          "rg16",        "rg8",        "r16",       "r8",        "rgba16_snorm",
                          "rgba8_snorm", "rg16_snorm", "rg8_snorm", "r16_snorm", "r8_snorm",
                          "rgba32i",     "rgba16i",    "rgba8i",    "rg32i",     "rg16i",
                          "rg8i",        "r32i",       "r16i",      "r8i",       "rgba32ui",
                          "rgba16ui",    "rgb10_a2ui", "rgba8ui",   "rg32ui",    "rg16ui",
                          "rg8ui",       "r32ui",      "r16ui",     "r8ui"})
      s.insert(f);
    return s;
  }();
  return formats.contains(name);
}

// ---- structs

void emit_structs(EmitContext& context, const NodeList& declarations) {
  for (const Node* d : declarations_of_kind(declarations, NodeKind::struct_def)) {
    const StructDef& s = d->as<StructDef>();
    if (s.fields.empty()) continue;  // GLSL has no empty struct
    std::string text = "struct " + type_name(s.name) + " {\n";
    for (const NodePtr& f : s.fields) {
      const Variable& v = f->as<Variable>();
      const std::string suffix = v.array_size > 0 ? "[" + std::to_string(v.array_size) + "]" : "";
      text += "  " + type_name(v.type) + " " + safe_name(v.name) + suffix + ";\n";
    }
    context.declarations += text + "};\n\n";
  }
}

// ---- stage interface

std::string qualifier_text(std::string_view attribute) {
  static const std::unordered_map<std::string_view, std::string_view> table{{"gl.noperspective", "noperspective "},
                                                                            {"gl.flat", "flat "},
                                                                            {"gl.smooth", "smooth "},
                                                                            {"gl.coherent", "coherent "},
                                                                            {"gl.volatile", "volatile "},
                                                                            {"gl.restrict", "restrict "},
                                                                            {"gl.readonly", "readonly "},
                                                                            {"gl.writeonly", "writeonly "},
                                                                            {"readonly", "readonly "},
                                                                            {"writeonly", "writeonly "},
                                                                            {"readwrite", ""},
                                                                            {"gl.centroid", "centroid "},
                                                                            {"flat", "flat "},
                                                                            {"noperspective", "noperspective "},
                                                                            {"smooth", "smooth "},
                                                                            {"centroid", "centroid "},
                                                                            {"gl.highp", "highp "},
                                                                            {"gl.mediump", "mediump "},
                                                                            {"gl.lowp", "lowp "}};
  auto it = table.find(attribute);
  return it == table.end() ? std::string() : std::string(it->second);
}

std::string field_qualifiers(const NodeList& metas) {
  std::string out;
  for (const NodePtr& m : metas)
    if (m && m->kind == NodeKind::meta) out += qualifier_text(m->as<Meta>().name);
  return out;
}

int32_t interface_locations(std::string_view type) {
  std::string g = type_name(type);
  std::string_view t = g;
  if (t == "dvec3" || t == "dvec4") return 2;
  bool wide = false;
  if (t.starts_with("dmat")) {
    wide = true;
    t.remove_prefix(1);
  }
  if (!t.starts_with("mat") || t.size() < 4 || t[3] < '2' || t[3] > '4') return 1;
  int32_t columns = t[3] - '0';
  int32_t rows = t.size() >= 6 && t[4] == 'x' ? t[5] - '0' : columns;
  return wide && rows >= 3 ? columns * 2 : columns;
}

void emit_stage_interface(EmitContext& context, const Node& io_block) {
  const StageIoBlock& k = io_block.as<StageIoBlock>();
  const bool input = k.direction == "in";
  const std::string prefix = std::string(1, k.stage.empty() ? 'f' : k.stage[0]) + "_in_";
  context.declarations += "  //" + k.stage + " " + k.direction + "\n";
  int32_t location = k.stage == "fragment" ? 1 : 0;
  for (const NodePtr& f : k.fields) {
    const Variable& v = f->as<Variable>();
    std::string line = field_qualifiers(v.metas);
    std::vector<std::string> items;
    if (!context.target.es && k.stage == "vertex" && input && context.stage == "vertex")
      for (const NodePtr& m : v.metas) {
        if (!m || m->kind != NodeKind::meta) continue;
        const std::string& name = m->as<Meta>().name;
        if (!name.empty() && name[0] >= '0' && name[0] <= '9') items.push_back("location = " + name);
      }
    if (context.target.vulkan) {
      items.push_back("location = " + std::to_string(location));
      location += interface_locations(v.type);
    }
    if (!items.empty()) {
      line += "layout(";
      for (size_t i = 0; i < items.size(); ++i) line += (i ? ", " : "") + items[i];
      line += ") ";
    }
    // Vertex attributes keep "v_in_<field>": the OpenGL device binds them by that name.
    const std::string global = prefix == "f_in_" ? varying_name(v.name) : prefix + v.name;
    line += std::string(input ? "in" : "out") + " " + type_name(v.type) + " " + global + ";\n";
    context.declarations += line;
  }
  context.declarations += "\n";
}

// ---- input blocks

namespace {

struct GlslprogBlockCall {
  EmitContext& context;
  const std::string& name;  // the source name: records and substitution keys
  const std::string& id;    // its GLSL spelling: the text
  const InputBlock& block;
  bool material_instanced, instanced_mode, storage, three;
  int32_t set;
  int32_t b1 = -1, b2 = -1, b3 = -1;
};

// Data members: records under key 0, member substitutions, the whole-block
// entry and the resolve function, the reserved members.
void glslprog_instanced_part(GlslprogBlockCall& c, FunctionInput& result, FunctionInput& inst, FunctionInput& mat) {
  EmitContext& context = c.context;
  const std::string& n = c.name;
  const std::string& id = c.id;
  const std::string& b = c.block.name;
  const bool whole = n == context.draw_parameter || (context.body && reads_input_member(context.body, n));
  auto& r0 = result.resources[ResourceKind::Uniform];
  auto& i0 = inst.resources[ResourceKind::Uniform];
  auto& m0 = mat.resources[ResourceKind::Uniform];
  std::string k;
  if (c.instanced_mode)
    k = instance_index_expr(context);
  else if (c.storage)
    k = "0";
  const std::string ie = id + "_inst[" + k + "]";
  const std::string me = id + "_mat[" + ie + "._mat_index]";
  auto add = [&](std::string field, std::string type, int32_t count, int32_t bit) {
    r0.push_back(member_resource(field, type, n, c.b1, count, 0, bit));
    if (c.three) {
      i0.push_back(member_resource(field, type, n + "_inst", c.b3, count, 0, bit));
      m0.push_back(member_resource(field, type, n + "_mat", c.b2, count, 0, bit));
    }
  };
  // `key` the source field (the substitution's key), `field` its GLSL spelling.
  auto entry = [&](const std::string& key, const std::string& field, const std::string& type, int32_t bit,
                   int32_t count, const std::string& shared) {
    Substitution s;
    s.prefix = id;
    s.separator = ".";
    s.field = field;
    s.type = type;
    if (c.three) {
      s.replacement = format_override_select(field, bit, ie, shared);
      if (count > 0)
        s.index_template = "(instance_overrides(" + ie + "._override[" + std::to_string(bit / 32) + "], " +
                           std::to_string(bit % 32) + "u) ? " + ie + "." + field + "%I% : " + me + "." + field + "%I%)";
    } else {
      s.indexed = c.storage;
      s.index = k;
    }
    context.substitutions[n + "." + key] = std::move(s);
  };
  int32_t bit = 0;
  std::string resolve_lines;
  for (const NodePtr& f : c.block.fields) {
    const Variable& v = f->as<Variable>();
    if (!glslprog_data_bearing(v.type)) continue;
    if (is_image_type(v.type)) {
      add(v.name + "_flags", "uint", v.array_size, bit);
      entry(v.name + "_flags", v.name + "_flags", "uint", bit, 0, n);
      resolve_lines += "  resolved." + v.name +
                       "_flags = " + format_override_select(v.name + "_flags", bit, "inst_value", "shared_value") + ";\n";
    } else {
      const std::string field = safe_name(v.name);
      add(v.name, v.type, v.array_size, bit);
      entry(v.name, field, v.type, bit, v.array_size, me);
      resolve_lines +=
          "  resolved." + field + " = " + format_override_select(field, bit, "inst_value", "shared_value") + ";\n";
    }
    ++bit;
  }
  if (whole && c.instanced_mode) {
    Substitution s;
    s.type = b;
    if (c.material_instanced) {
      const std::string fn = "instance_resolve_" + b;
      const std::string t = type_name(b);
      if (context.helper_names.insert(fn).second)
        context.helper_functions += t + " " + fn + "(" + t + " shared_value, " + t + " inst_value) {\n  " + t +
                                    " resolved;\n" + resolve_lines +
                                    "  resolved._mat_index = inst_value._mat_index;\n"
                                    "  resolved._override = inst_value._override;\n"
                                    "  return resolved;\n}\n\n";
      s.replacement = fn + "(" + me + ", " + ie + ")";
    } else {
      s.replacement = id + "[" + k + "]";
    }
    context.substitutions[n] = std::move(s);
  }
  if (c.material_instanced) {
    if (bit > kOverrideFlags)
      log_error("zede: #instanced input `%s` has %d fields, the override flags hold %d\n", b.c_str(), bit,
                kOverrideFlags);
    add("_mat_index", "uint", 0, -1);
    add("_override", "uint4", 0, -1);
  }
}

}  // namespace

void declare_input_block(FunctionInput& result, EmitContext& context, const std::string& name, const Node& block_node,
                         bool readwrite, bool instanced, FunctionInput& inst_record, FunctionInput& mat_record) {
  const InputBlock& block = block_node.as<InputBlock>();
  // A name GLSL reserves is written under its safe spelling; records keep the source name.
  const std::string id = safe_name(name);
  context.block_instances[block.name] = id;
  const bool material_instanced = is_instanced_block(block_node) && glslprog_block_set(block.metas) == 2;
  const bool instanced_mode = instanced && context.instanced;
  const bool storage = instanced_mode || has_meta(block.metas, "buffer");
  GlslprogBlockCall call{context,
                         name,
                         id,
                         block,
                         material_instanced,
                         instanced_mode,
                         storage,
                         instanced_mode && material_instanced,
                         context.target.vulkan ? glslprog_block_set(block.metas) : 0};
  int32_t& counter = context.bindings[static_cast<size_t>(call.set)];
  auto take = [&]() {
    int32_t b = counter;
    if (context.target.vulkan) ++counter;
    return b;
  };
  result = FunctionInput{};
  result.name = name;
  result.type = block.name;
  result.is_buffer = storage ? (readwrite ? 2 : 3) : 1;
  result.binding = -1;

  context.declarations += "  //from input `" + block.name + " " + name + "`\n";
  bool has_data = false;
  for (const NodePtr& f : block.fields) {
    const Variable& v = f->as<Variable>();
    if (glslprog_data_bearing(v.type)) has_data = true;
    if (!is_image_type(v.type)) continue;
    const bool storage_image = is_storage_image_type(v.type);
    const ResourceKind key = storage_image              ? ResourceKind::ImageStorage
                             : v.type == "imageSampler" ? ResourceKind::ImageSampler
                                                        : ResourceKind::ImageAndSampler;
    const int32_t b = take();
    const std::string binding = "set = " + std::to_string(call.set) + ", binding = " + std::to_string(b);
    std::string prefix;
    if (storage_image) {
      std::string format = "rgba8";
      if (const std::string* value = meta_value(v.metas, "format")) {
        if (is_image_format(*value))
          format = *value;
        else
          format = "/* #format \"" + shown_in_comment(*value) + "\" is not an image format */ vn_invalid_format";
      }
      prefix = "layout(" + format + (context.target.vulkan ? ", " + binding : "") + ") uniform ";
    } else {
      prefix = context.target.vulkan ? "layout(" + binding + ") uniform " : "uniform ";
    }
    const std::string count = v.array_size > 0 ? "[" + std::to_string(v.array_size) + "]" : "";
    context.declarations += prefix + type_name(v.type) + " " + name + "_" + v.name + count + "; //`" + name + "." +
                            v.name + "`\n";
    Substitution s;
    s.prefix = name;
    s.separator = "_";
    s.field = v.name;
    s.type = v.type;
    s.resource = true;
    context.substitutions[name + "." + v.name] = std::move(s);
    int32_t access = 0;
    if (storage_image) {
      if (has_meta(v.metas, "readonly") || has_meta(v.metas, "gl.readonly"))
        access = 1;
      else if (has_meta(v.metas, "writeonly") || has_meta(v.metas, "gl.writeonly"))
        access = 2;
    }
    result.resources[key].push_back(member_resource(v.name, v.type, name, b, v.array_size, access, -1));
  }
  if (has_data) {
    std::string text = "struct " + type_name(block.name) + " {\n";
    for (const NodePtr& f : block.fields) {
      const Variable& v = f->as<Variable>();
      if (!is_image_type(v.type)) {
        std::string suffix = v.array_size < 0 ? "[]" : v.array_size > 0 ? "[" + std::to_string(v.array_size) + "]" : "";
        text += "  " + type_name(v.type) + " " + safe_name(v.name) + suffix + ";\n";
      } else if (is_sampled_image_type(v.type)) {
        text += "  uint " + v.name + "_flags" + (v.array_size > 0 ? "[" + std::to_string(v.array_size) + "]" : "") +
                ";\n";
      }
    }
    if (material_instanced)
      text += "  " + type_name("uint") + " _mat_index;\n  " + type_name("uint4") + " _override;\n";
    context.declarations += text + "};\n\n";
    call.b1 = take();
    if (context.target.vulkan) result.binding = call.set;
    auto layout = [&](int32_t b) {
      return context.target.vulkan ? ", set = " + std::to_string(call.set) + ", binding = " + std::to_string(b)
                                   : std::string();
    };
    const std::string q = storage ? (readwrite ? "buffer" : "readonly buffer") : "uniform";
    // The interface blocks keep the source name (the device finds them by it); the struct is typed
    // by its safe name.
    const std::string& bn = block.name;
    const std::string bt = type_name(bn);
    if (!call.three) {
      context.declarations += "layout (std140" + layout(call.b1) + ")  " + q + " " + bn + "In {\n";
      context.declarations +=
          storage ? "  //int count;\n  " + bt + " " + id + "[];\n" : "  " + bt + " " + id + ";\n";
      context.declarations += "};\n\n";
    } else {
      context.declarations +=
          "layout (std140" + layout(call.b1) + ")  uniform " + bn + "In {\n  " + bt + " " + id + ";\n};\n\n";
      call.b2 = take();
      context.declarations += "layout (std140" + layout(call.b2) + ")  readonly buffer " + bn + "MatIn {\n  " + bt +
                              " " + id + "_mat[];\n};\n\n";
      call.b3 = take();
      context.declarations += "layout (std140" + layout(call.b3) + ")  " + q + " " + bn + "InstIn {\n  " + bt + " " +
                              id + "_inst[];\n};\n\n";
      mat_record.name = name + "_mat";
      mat_record.type = bn;
      mat_record.is_buffer = 3;
      mat_record.binding = context.target.vulkan ? call.set : -1;
      inst_record.name = name + "_inst";
      inst_record.type = bn;
      inst_record.is_buffer = readwrite ? 2 : 3;
      inst_record.binding = mat_record.binding;
      result.is_buffer = 1;
    }
    glslprog_instanced_part(call, result, inst_record, mat_record);
  }
  report_field_bindings(result, call.b1);
  if (!mat_record.name.empty()) report_field_bindings(mat_record, call.b2);
  if (!inst_record.name.empty()) report_field_bindings(inst_record, call.b3);
  context.declarations += "\n";
}

// ---- the stage program

namespace {

bool glslprog_native_bits(const Target& t) {
  return t.vulkan || (t.es && t.version >= 310) || (!t.es && t.version >= 400);
}

// The entry's own name: never `main`, never a reserved word.
std::string glslprog_entry_name(std::string_view name) {
  std::string safe = safe_name(name);
  return safe == "main" ? "main_" : safe;
}

std::string glslprog_number_lines(std::string_view body, int32_t first) {
  std::string out;
  int32_t n = first;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    out += "/*" + std::to_string(n++) + "*/ ";
    out.append(body.substr(start, end - start));
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

void emit_stage_program(EmitResult& result, EmitContext& context, const Node& stage_node) {
  const StageFunction& s = stage_node.as<StageFunction>();
  const NodeList& declarations = *context.module;
  context.stage = s.stage;
  context.body = s.body.get();
  context.substitutions.clear();
  context.declarations.clear();
  context.helper_functions.clear();
  context.draw_parameter.clear();
  context.globals.clear();
  context.shared_globals.clear();
  context.color_locations.clear();
  emit_structs(context, declarations);
  context.bindings.fill(context.target.vulkan && s.stage == "fragment" ? 128 : 0);

  DerivedInputs derived = derive_stage_inputs(declarations, stage_node);
  if (derived.rewritten) context.draw_parameter = derived.draw_param;

  const Node* instance_map = nullptr;
  if (context.instanced && s.stage == "vertex") {
    instance_map = glslprog_find_block(declarations, "InstanceMap");
    for (const NodePtr& p : s.parameters)
      if (p && p->kind == NodeKind::variable && p->as<Variable>().type == "InstanceMap") instance_map = nullptr;
    context.instance_map_active = instance_map != nullptr;
    context.quad_rows = context.instance_map_active && !context.target.vulkan && !context.target.es;
  }

  std::vector<FunctionInput> inputs;
  for (const NodePtr& p : s.parameters) {
    if (!p || p->kind != NodeKind::variable) continue;
    const Variable& v = p->as<Variable>();
    const Node* block = glslprog_find_block(declarations, v.type);
    if (!block) continue;
    const bool readwrite = has_meta(v.metas, "readwrite") || has_meta(block->as<InputBlock>().metas, "readwrite");
    FunctionInput record, inst, mat;
    inst.binding = mat.binding = -1;
    declare_input_block(record, context, v.name, *block, readwrite, is_instanced_block(*block), inst, mat);
    inputs.push_back(std::move(record));
    if (!inst.name.empty()) inputs.push_back(std::move(inst));
    if (!mat.name.empty()) inputs.push_back(std::move(mat));
  }
  if (context.instance_map_active) {
    FunctionInput record, inst, mat;
    declare_input_block(record, context, "instance_map", *instance_map, false, false, inst, mat);
    inputs.push_back(std::move(record));
  }

  if (derived.rewritten) {
    Substitution sub;
    sub.separator = ".";
    sub.type = "mat4";
    sub.replacement = emit_node(context, *derived.replacement);
    context.substitutions[derived.path] = std::move(sub);
  }

  for (const NodePtr& io : s.io_blocks)
    if (io && io->kind == NodeKind::stage_io_block) emit_stage_interface(context, *io);

  if (s.stage == "compute") {
    std::string size[3];
    static constexpr const char* kGlslprogLocalNames[3] = {"local_x", "local_y", "local_z"};
    for (int i = 0; i < 3; ++i) size[i] = workgroup_size(s.metas, kGlslprogLocalNames[i]);
    context.globals +=
        "layout(local_size_x = " + size[0] + ", local_size_y = " + size[1] + ", local_size_z = " + size[2] + ") in;";
  }

  // Reached names: seeds, the body's calls, then the bodies of the names found.
  std::vector<std::string> reached;
  StringSet seen;
  if (s.body) {
    if (derived.rewritten && seen.insert("get_mvp").second) reached.push_back("get_mvp");
    if (context.instanced && seen.insert("instance_overrides").second) reached.push_back("instance_overrides");
    collect_called_names(s.body.get(), reached, seen);
    reach_called_functions(declarations, reached, seen);
    if (glslprog_native_bits(context.target))
      std::erase_if(reached,
                    [](const std::string& n) { return n == "bit_insert" || n == "bit_extract" || n == "bit_reverse"; });
  }

  const std::string body = s.body ? emit_node(context, *s.body) : std::string();

  if (s.stage != "compute")
    context.declarations += std::string(context.target.vulkan ? "layout(location = 0) " : "") + "flat " +
                            (s.stage == "vertex" ? "out" : "in") + " uvec2 f_in_instance;\n\n";
  // Set first thing in main; the initialiser keeps OpenGL drivers from warning that the
  // stage's own function reads it uninitialised. Vulkan text has none: glslang's debug-info
  // writer crashes on a global initialiser (it has no scope outside a function).
  if (context.instance_map_active && s.stage == "vertex")
    context.declarations += context.target.vulkan ? "uint vn_instance_data_index;\n\n" : "uint vn_instance_data_index = 0u;\n\n";
  // 0: the instance is the draw's instance; 1: the draw is one list of four-vertex quads, not
  // instanced, and vertex v belongs to instance v / 4 (the device sets it around such a draw).
  if (context.quad_rows && s.stage == "vertex")
    context.declarations += "uniform int vn_quad_rows;\nuint vn_instance_index = 0u;\n\n";

  for (const Node* d : declarations_of_kind(declarations, NodeKind::const_declaration)) {
    const ConstDeclaration& c = d->as<ConstDeclaration>();
    if (!c.value) continue;
    context.globals +=
        "const " + type_name(c.type) + " " + safe_name(c.name) + " = " + emit_node(context, *c.value) + ";\n";
  }
  // `#shared` arrays may be sized by the constants, so they come after them.
  context.globals += context.shared_globals;
  context.shared_globals.clear();

  std::vector<const Node*> functions;
  const std::shared_ptr<const FunctionsByName> by_name = module_functions(declarations);
  for (const std::string& name : reached)
    if (const auto found = by_name->find(name); found != by_name->end())
      for (const Node* d : found->second)
        if (d->as<FunctionDefinition>().body) functions.push_back(d);
  if (!functions.empty()) {
    context.globals += "\n  //forward declarations\n";
    for (const Node* f : functions) {
      const FunctionDefinition& fd = f->as<FunctionDefinition>();
      context.globals += type_name(fd.return_type) + " " + safe_name(fd.name) + "(" +
                         parameter_list(declarations, fd.parameters) + ");\n";
    }
    context.globals += "\n";
  }

  const std::string entry = glslprog_entry_name(s.name);
  std::string program = "  //" + s.stage + " function `" + s.name + "`\n";
  program += "void " + entry + "() " + body + " //" + s.name + "\n\n";
  program += "void main() {\n";
  if (s.stage == "vertex") {
    std::string builtin = context.target.vulkan ? "gl_InstanceIndex" : "gl_InstanceID";
    if (context.quad_rows) {
      program += "  vn_instance_index = vn_quad_rows != 0 ? uint(gl_VertexID) >> 2u : uint(gl_InstanceID);\n";
      builtin = "vn_instance_index";
    }
    if (context.instance_map_active)
      program += "  vn_instance_data_index = " + instance_data_lookup("uint(" + builtin + ")") + ";\n";
    program += "  f_in_instance.x = uint(" + builtin + ");\n";
    program += "  f_in_instance.y = uint(" + instance_index_expr(context) + ");\n";
  }
  program += "  " + entry + "();\n}\n\n";
  // Callees before their callers: glslang's call-graph check settles in one pass then, while in reach
  // order it took a pass per level of a call chain.
  for (auto f = functions.rbegin(); f != functions.rend(); ++f) program += emit_function(context, **f);
  if (!functions.empty()) program += "\n\n";

  const std::string joined =
      context.declarations + context.globals + context.shared_globals + context.helper_functions + "\n" + program;
  const std::string v = std::to_string(context.target.version);
  if (!context.target.es) {
    result.code = "#version " + v + " core\n/*2*/\n" + glslprog_number_lines(joined, 3);
  } else {
    result.code = "#version " + v +
                  " es\n/*2*/\n"
                  "/*3*/ #extension GL_OES_standard_derivatives : enable\n"
                  "/*4*/ precision highp float;\n"
                  "/*5*/ precision highp int;\n"
                  "/*6*/ precision lowp sampler2DArray;\n"
                  "/*7*/ precision highp sampler2DShadow;\n"
                  "/*8*/ precision highp sampler2DArrayShadow;\n"
                  "/*9*/ precision highp samplerCubeShadow;\n"
                  "/*10*/ precision highp sampler3D;\n"
                  "/*11*/\n" +
                  glslprog_number_lines(joined, 12);
  }
  result.inputs = std::move(inputs);
}

}  // namespace emslc::glsl
