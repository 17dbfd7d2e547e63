// The WGSL name tables, declaration helpers, parameter lists, input references
// and function names.

#include "shader_compiler/wgsl/emslc.wgsl.names.h"

#include "shader_compiler/sema/emslc.infer.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.types.h"
#include "shader_compiler/sema/emslc.uses.h"

namespace emslc::wgsl {

namespace {

using NameTable = std::unordered_map<std::string_view, std::string_view>;

// The size of a bool vector by its canonical name ("bool3" gives 3), else 0.
int32_t bool_vector_size(std::string_view canonical) {
  return canonical.size() == 5 && canonical.starts_with("bool") ? component_count(canonical) : 0;
}

}  // namespace

std::string type_name(std::string_view name) {
  // The WGSL names by canonical spelling; the lookup table adds every other written spelling
  // of those types ("vec3", "bvec2", "float4x4"), so that one lookup answers.
  static const NameTable table = [] {
    NameTable t{
        {"float", "f32"},
        {"float2", "vec2f"},
        {"float3", "vec3f"},
        {"float4", "vec4f"},
        {"int", "i32"},
        {"int2", "vec2i"},
        {"int3", "vec3i"},
        {"int4", "vec4i"},
        {"uint", "u32"},
        {"uint2", "vec2u"},
        {"uint3", "vec3u"},
        {"uint4", "vec4u"},
        {"bool2", "vec2<bool>"},
        {"bool3", "vec3<bool>"},
        {"bool4", "vec4<bool>"},
        // WGSL has no doubles: they are written as f32 forms.
        {"double", "f32"},
        {"double2", "vec2f"},
        {"double3", "vec3f"},
        {"double4", "vec4f"},
        {"mat2", "mat2x2f"},
        {"mat3", "mat3x3f"},
        {"mat4", "mat4x4f"},
        {"mat2x3", "mat2x3f"},
        {"mat2x4", "mat2x4f"},
        {"mat3x2", "mat3x2f"},
        {"mat3x4", "mat3x4f"},
        {"mat4x2", "mat4x2f"},
        {"mat4x3", "mat4x3f"},
        {"image1D", "texture_1d<f32>"},
        {"image2D", "texture_2d<f32>"},
        {"image3D", "texture_3d<f32>"},
        {"imageCube", "texture_cube<f32>"},
        {"imageCubeArray", "texture_cube_array<f32>"},
        {"image2DArray", "texture_2d_array<f32>"},
        {"image2DShadow", "texture_depth_2d"},
        {"image2DArrayShadow", "texture_depth_2d_array"},
        {"imageCubeShadow", "texture_depth_cube"},
        {"imageSampler", "sampler"},
    };
    for (const auto& entry : type_name_table()) {
      const std::string_view written = entry.first;
      auto found = t.find(canonical_type_spelling(written));
      if (found != t.end()) t.emplace(written, found->second);
    }
    return t;
  }();
  auto found = table.find(name);
  return found == table.end() ? escape_reserved(name) : std::string(found->second);
}

const StringSet& reserved_words() {
  static const StringSet words{
      // Keywords.
      "alias", "break", "case", "const", "const_assert", "continue", "continuing", "default", "diagnostic",
      "discard", "else", "enable", "false", "fn", "for", "if", "let", "loop", "override", "requires", "return",
      "struct", "switch", "true", "var", "while",
      // Address spaces and access modes, kept out of generated names.
      "function", "private", "ptr", "storage", "uniform", "workgroup", "read", "write", "read_write",
      "push_constant",
      // Words reserved for future use.
      "NULL", "Self", "abstract", "active", "alignas", "alignof", "as", "asm", "asm_fragment", "async", "attribute",
      "auto", "await", "become", "cast", "catch", "class", "co_await", "co_return", "co_yield", "coherent",
      "column_major", "common", "compile", "compile_fragment", "concept", "const_cast", "consteval", "constexpr",
      "constinit", "crate", "debugger", "decltype", "delete", "demote", "demote_to_helper", "do", "dynamic_cast",
      "enum", "explicit", "export", "extends", "extern", "external", "fallthrough", "filter", "final", "finally",
      "friend", "from", "fxgroup", "get", "goto", "groupshared", "highp", "impl", "implements", "import", "inline",
      "instanceof", "interface", "layout", "lowp", "macro", "macro_rules", "match", "mediump", "meta", "mod",
      "module", "move", "mut", "mutable", "namespace", "new", "nil", "noexcept", "noinline", "nointerpolation",
      "non_coherent", "noncoherent", "noperspective", "null", "nullptr", "of", "operator", "package", "packoffset",
      "partition", "pass", "patch", "pixelfragment", "precise", "precision", "premerge", "priv", "protected", "pub",
      "public", "readonly", "ref", "regardless", "register", "reinterpret_cast", "require", "resource", "restrict",
      "self", "set", "shared", "sizeof", "smooth", "snorm", "static", "static_assert", "static_cast", "std",
      "subroutine", "super", "target", "template", "this", "thread_local", "throw", "trait", "try", "type",
      "typedef", "typeid", "typename", "typeof", "union", "unless", "unorm", "unsafe", "unsized", "use", "using",
      "varying", "virtual", "volatile", "wgsl", "where", "with", "writeonly", "yield"};
  return words;
}

std::string escape_reserved(std::string_view name) {
  // The generated names ("input", "output", "_ret", "_mut_x", "_zede_nan") are kept clear too.
  if (name.starts_with("_mut_") || name.starts_with("_zede_")) return "vn" + std::string(name);
  if (name == "_" || name.starts_with("__")) return "vn" + std::string(name);
  return escape_name(name, reserved_words().contains(name) || name == "input" || name == "output" || name == "_ret");
}

std::string stage_field_name(std::string_view name) {
  static const StringSet added{"_sv_pos", "_instance", "_vertex_index", "_instance_index", "_frag_coord", "_front_facing"};
  return added.contains(name) ? escape_name(name, true) : escape_reserved(name);
}

std::string interpolation_attribute(const NodeList& metas) {
  const bool flat = has_meta(metas, "flat") || has_meta(metas, "gl.flat");
  const bool linear = has_meta(metas, "noperspective") || has_meta(metas, "gl.noperspective");
  const bool centroid = has_meta(metas, "centroid") || has_meta(metas, "gl.centroid");
  if (flat) return "@interpolate(flat) ";
  if (linear) return centroid ? "@interpolate(linear, centroid) " : "@interpolate(linear, center) ";
  if (centroid) return "@interpolate(perspective, centroid) ";
  return {};
}

std::string instance_data_index(const WgslEmitter& emitter) {
  if (emitter.stage == "fx" || emitter.stage == "compute") return "0u";
  if (emitter.stage != "vertex") return "input._instance.y";
  return emitter.has_instance_map ? "vn_instance_data_index" : "input._instance_index";
}

bool is_image_type(std::string_view type) { return type.find("image") != std::string_view::npos; }

namespace {

const NameTable& texel_formats() {
  static const NameTable table{
      {"rgba32f", "rgba32float"}, {"rgba16f", "rgba16float"}, {"rg32f", "rg32float"},
      {"rg16f", "rg16float"},     {"r32f", "r32float"},       {"r16f", "r16float"},
      {"rgba8", "rgba8unorm"},    {"rgba8snorm", "rgba8snorm"}, {"rgba32i", "rgba32sint"},
      {"rgba32ui", "rgba32uint"}, {"rgba16i", "rgba16sint"},  {"rgba16ui", "rgba16uint"},
      {"rgba8i", "rgba8sint"},    {"rgba8ui", "rgba8uint"},   {"rg32i", "rg32sint"},
      {"rg32ui", "rg32uint"},     {"r32i", "r32sint"},        {"r32ui", "r32uint"},
      {"bgra8", "bgra8unorm"},
  };
  return table;
}

}  // namespace

std::string storage_texel_format(std::string_view format) {
  auto found = texel_formats().find(format);
  return std::string(found == texel_formats().end() ? format : found->second);
}

bool is_storage_texel_format(std::string_view format) { return texel_formats().contains(format); }

std::string storage_access_mode(const NodeList& metas) {
  // One pass per name, in this order: a read-only meta anywhere wins over a write-only one.
  const std::pair<const char*, const char*> passes[] = {{"readonly", "read"},
                                                        {"gl.readonly", "read"},
                                                        {"writeonly", "write"},
                                                        {"gl.writeonly", "write"},
                                                        {"readwrite", "read_write"}};
  for (const auto& [name, mode] : passes)
    if (has_meta(metas, name)) return mode;
  return "read_write";
}

std::string storage_texture_type(std::string_view type, const NodeList& metas) {
  const std::string* format = meta_value(metas, "format");
  std::string out = type == "imageStorage3D"      ? "texture_storage_3d<"
                    : type == "imageStorageArray" ? "texture_storage_2d_array<"
                                                  : "texture_storage_2d<";
  out += format ? storage_texel_format(*format) : std::string("rgba8unorm");
  out += ", ";
  out += storage_access_mode(metas);
  out += '>';
  return out;
}

std::string buffer_field_type(std::string_view type) {
  const std::string canonical = canonical_type_spelling(type);
  if (canonical == "bool") return "u32";
  if (int32_t n = bool_vector_size(canonical)) return "vec" + std::to_string(n) + "u";
  return type_name(type);
}

void MemberResources::operator()(std::string_view member) const {
  if (!enabled) return;
  auto add = [&](std::vector<Resource>& list, int32_t binding, const std::string& container) {
    Resource r = source.back();
    r.binding = binding;
    r.container = container;
    r.input = container + "." + std::string(member);
    r.target = container + "_" + std::string(member);
    list.push_back(std::move(r));
  };
  add(first, first_binding, first_container);
  add(second, second_binding, second_container);
}

std::string instance_override_select(std::string_view member, int32_t bit, std::string_view instance,
                                     std::string_view shared, std::string_view member_type) {
  const std::string m(member);
  const std::string condition = "instance_overrides(" + std::string(instance) + "._override[" +
                                std::to_string(bit >> 5) + "], " + std::to_string(bit & 31) + "u)";
  auto choose = [&](const std::string& suffix) {
    return "select(" + std::string(shared) + "." + m + suffix + ", " + std::string(instance) + "." + m + suffix +
           ", " + condition + ")";
  };
  const int32_t columns = matrix_shape(canonical_type_spelling(member_type)).first;
  if (columns == 0) return "(" + choose("") + ")";
  std::string out = "(" + type_name(member_type) + "(";
  for (int32_t c = 0; c < columns; ++c) {
    if (c) out += ", ";
    out += choose("[" + std::to_string(c) + "]");
  }
  return out + "))";
}

namespace {

// Why WGSL cannot take the parameter, or null when it can.
const char* unpassable(const Variable& v) {
  if (!is_image_type(v.type)) return nullptr;
  if (v.is_ref) return "a `ref` image";
  if (v.array_size != 0) return "an image array";
  if (is_storage_image_type(v.type)) return "a storage image of its own (pass it in an input block)";
  return nullptr;
}

}  // namespace

ParameterList parameter_list(const NodeList& declarations, const NodeList& parameters) {
  ParameterList out;
  bool written = false;
  AppendSeparator separate{written, out.text};
  auto piece = [&](const std::string& text) {
    separate();
    out.text += text;
  };
  for (const NodePtr& p : parameters) {
    const Variable& v = p->as<Variable>();
    if (const char* why = unpassable(v); why && out.error.empty())
      out.error = "parameter `" + v.name + "` (" + v.type + "): WGSL cannot take " + why + " as a parameter";
    const std::string element = type_name(v.type);
    const std::string type =
        v.array_size >= 1 ? "array<" + element + ", " + std::to_string(v.array_size) + ">" : element;
    const std::string name = escape_reserved(v.name);
    if (v.is_ref) piece(name + ": ptr<function, " + type + ">");
    else if (!is_uniform_block(declarations, v.type)) piece(name + ": " + type);
    if (is_sampled_image_type(v.type))
      piece(name + "_sampler: " + (is_shadow_image_type(v.type) ? "sampler_comparison" : "sampler"));
    const InputBlock* block = find_input_block(declarations, v.type);
    if (!block) continue;
    for (const NodePtr& f : block->fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& member = f->as<Variable>();
      if (!is_image_type(member.type)) continue;
      const std::string flat = name + "_" + member.name;
      if (is_sampled_image_type(member.type))
        piece(flat + ": " + type_name(member.type) + ", " + flat + "_sampler: " +
              (is_shadow_image_type(member.type) ? "sampler_comparison" : "sampler"));
      else if (member.type == "imageSampler") piece(flat + ": sampler");
      else if (is_storage_image_type(member.type)) piece(flat + ": " + storage_texture_type(member.type, member.metas));
      else piece(flat + ": " + type_name(member.type));
    }
  }
  return out;
}

bool needs_scalar_conversion(std::string_view wgsl_scalar, std::string_view type) {
  if (wgsl_scalar == "f32") return type == "int" || type == "uint";
  if (wgsl_scalar == "i32") return type == "uint" || type == "float";
  if (wgsl_scalar == "u32") return type == "int" || type == "float";
  return false;
}

std::string rewrite_color_swizzle(std::string_view member) {
  if (member.empty() || member.find_first_not_of("rgba") != std::string_view::npos) return std::string(member);
  std::string out(member);
  for (char& c : out) c = c == 'r' ? 'x' : c == 'g' ? 'y' : c == 'b' ? 'z' : 'w';
  return out;
}

std::string input_reference(const WgslEmitter& emitter, std::string_view first, std::string_view second) {
  const std::string key = std::string(first) + "." + std::string(second);
  const RenameEntry* e = emitter.renames.find(key);
  if (!e) return "/* unresolved input." + key + " */";
  // Stored booleans are u32 words: read back as WGSL booleans.
  const std::string canonical = canonical_type_spelling(e->type);
  if (canonical == "bool") return "bool(" + e->text + ")";
  if (int32_t n = bool_vector_size(canonical)) return "vec" + std::to_string(n) + "<bool>(" + e->text + ")";
  return e->text;
}

std::string expression_type(const WgslEmitter& emitter, const Node& node) {
  if (!node.type.empty()) return node.type;
  auto image = [&](std::string_view key) -> const RenameEntry* {
    const RenameEntry* e = emitter.renames.find(key);
    return e && (e->flags & kRenameImage) ? e : nullptr;
  };
  if (node.kind == NodeKind::identifier) {
    const std::string& name = node.as<std::string>();
    for (const auto& [key, e] : emitter.renames.entries())
      if ((e.flags & kRenameImage) && e.text == name) return e.type;
    return {};
  }
  // An element of an image array is of the array's image type.
  if (node.kind == NodeKind::index_expression && node.as<Index>().object) {
    const Node& object = *node.as<Index>().object;
    return object.kind == NodeKind::member_expression ? expression_type(emitter, object) : std::string();
  }
  if (node.kind != NodeKind::member_expression) return {};
  std::vector<std::string_view> members;  // outermost first
  const Node* n = &node;
  for (; n && n->kind == NodeKind::member_expression; n = n->as<Member>().object.get())
    members.push_back(n->as<Member>().member);
  for (size_t i = members.size() - 1; i > 0; --i)
    if (const RenameEntry* e = image(std::string(members[i]) + "." + std::string(members[i - 1]))) return e->type;
  if (n && n->kind == NodeKind::identifier)
    if (const RenameEntry* e = image(n->as<std::string>() + "." + std::string(members.front()))) return e->type;
  return {};
}

const FunctionDefinition* find_function(const NodeList& declarations, std::string_view name) {
  for (const NodePtr& d : declarations) {
    if (!d) continue;
    if (d->kind == NodeKind::function_definition && d->as<FunctionDefinition>().name == name)
      return &d->as<FunctionDefinition>();
    if (d->kind == NodeKind::input_block) {
      const NodeList& fields = d->as<InputBlock>().fields;
      if (const FunctionDefinition* f = emslc::find_function(fields.begin(), fields.end(), name)) return f;
    }
  }
  return nullptr;
}

std::vector<const Node*> collect_functions(const NodeList& declarations, std::string_view name) {
  std::vector<const Node*> out;
  auto take = [&](const NodePtr& d) {
    if (d && d->kind == NodeKind::function_definition && d->as<FunctionDefinition>().name == name)
      out.push_back(d.get());
  };
  for (const NodePtr& d : declarations) {
    take(d);
    if (d && d->kind == NodeKind::input_block)
      for (const NodePtr& f : d->as<InputBlock>().fields) take(f);
  }
  return out;
}

namespace {

// The name a top-level declaration takes in the module, or empty.
std::string_view declared_name(const Node& d) {
  switch (d.kind) {
    case NodeKind::function_definition: return d.as<FunctionDefinition>().name;
    case NodeKind::stage_function: return d.as<StageFunction>().name;
    case NodeKind::input_block: return d.as<InputBlock>().name;
    case NodeKind::struct_def: return d.as<StructDef>().name;
    case NodeKind::const_declaration: return d.as<ConstDeclaration>().name;
    default: return {};
  }
}

std::string overload_name(const FunctionDefinition& f) {
  std::string out = f.name;
  for (const NodePtr& p : f.parameters) {
    const Variable& v = p->as<Variable>();
    out += '_';
    out += canonical_type_spelling(v.type);
    if (v.array_size != 0) out += "arr";
    if (v.array_size > 0) out += std::to_string(v.array_size);
  }
  return out;
}

}  // namespace

std::string function_name(const NodeList& declarations, const Node& function) {
  const std::string& name = function.as<FunctionDefinition>().name;
  const std::vector<const Node*> overloads = collect_functions(declarations, name);
  if (overloads.size() <= 1) return escape_reserved(name);
  // Every overload is named in declaration order, each away from the module's other names and
  // from the overloads named before it, so the definition and its callers agree.
  StringSet taken;
  for (const NodePtr& d : declarations) {
    if (!d) continue;
    if (std::string_view n = declared_name(*d); !n.empty() && n != name) taken.insert(n);
    if (d->kind == NodeKind::input_block)
      for (const NodePtr& f : d->as<InputBlock>().fields)
        if (f && f->kind == NodeKind::function_definition && f->as<FunctionDefinition>().name != name)
          taken.insert(f->as<FunctionDefinition>().name);
  }
  std::string result;
  for (const Node* o : overloads) {
    const std::string built = overload_name(o->as<FunctionDefinition>());
    std::string candidate = escape_reserved(built);
    for (int n = 2; taken.contains(candidate); ++n) candidate = built + "_" + std::to_string(n);
    taken.insert(candidate);
    if (o == &function) result = candidate;
  }
  return result;
}

}  // namespace emslc::wgsl
