// HLSL input blocks: registers drawn per space, image and sampler
// declarations, the block's struct with its constant buffer or structured
// buffers and their row struct, field records and rewrites, instanced reads with
// their override selections and resolve function, and the binding checks.

#include "shader_compiler/hlsl/emslc.hlsl.inputs.h"

#include <algorithm>
#include <unordered_map>

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/hlsl/emslc.hlsl.names.h"
#include "shader_compiler/sema/emslc.metas.h"

namespace emslc::hlsl {
namespace {

// A member of a block's struct: source type, name, array size.
struct BlockMember {
  std::string type;
  std::string name;
  int32_t array = 0;
};

bool is_image_field(std::string_view type) { return type.find("image") != std::string_view::npos; }

bool is_instanced_material(const InputBlock& block) {
  return meta_enabled(block.metas, "instanced") && binding_rate(block.metas) == 2;
}

std::vector<BlockMember> block_members(const InputBlock& block) {
  std::vector<BlockMember> out;
  for (const NodePtr& f : block.fields) {
    const Variable& v = f->as<Variable>();
    if (!is_image_field(v.type)) out.push_back({v.type, safe_name(v.name), v.array_size});
    else if (is_sampled_image_type(v.type)) out.push_back({"uint", v.name + "_flags", v.array_size});
  }
  if (is_instanced_material(block)) {
    out.push_back({"uint", "_mat_index", 0});
    out.push_back({"uint4", "_override", 0});
  }
  return out;
}

std::string array_suffix(int32_t array) {
  if (array < 0) return "[]";
  return array > 0 ? "[" + std::to_string(array) + "]" : std::string();
}

// Scalar bytes, rows and columns of an HLSL value type; scalar 0 when unknown.
struct Shape {
  std::string base;
  int32_t scalar = 0;
  int32_t rows = 0;
  int32_t columns = 0;
};

Shape shape_of(std::string_view type) {
  static constexpr std::pair<std::string_view, int32_t> kBases[] = {
      {"double", 8}, {"float", 4}, {"uint", 4}, {"int", 4}, {"bool", 4}, {"half", 4}};
  for (const auto& [base, bytes] : kBases) {
    if (!type.starts_with(base)) continue;
    const std::string_view rest = type.substr(base.size());
    auto digit = [](char c) { return c >= '1' && c <= '4'; };
    Shape s{std::string(base), bytes, 1, 1};
    if (rest.empty()) return s;
    if (rest.size() == 1 && digit(rest[0])) {
      s.rows = rest[0] - '0';
      return s;
    }
    if (rest.size() == 3 && digit(rest[0]) && rest[1] == 'x' && digit(rest[2])) {
      s.rows = rest[0] - '0';
      s.columns = rest[2] - '0';
      return s;
    }
    return {};
  }
  return {};
}

int32_t round16(int32_t n) { return (n + 15) & ~15; }

const char* swizzle_of(int32_t components) {
  static constexpr const char* kSwizzles[] = {"", ".x", ".xy", ".xyz"};
  return components > 0 && components < 4 ? kSwizzles[components] : "";
}

// The text of a block's struct, or of its row struct with padding words.
std::string struct_text(const std::string& name, const std::vector<BlockMember>& members) {
  std::string text = "struct " + map_type_name(name) + "\n{\n";
  for (const BlockMember& m : members)
    text += "    " + map_type_name(m.type) + " " + m.name + array_suffix(m.array) + ";\n";
  return text + "};\n\n";
}

std::string row_text(const std::string& block, const RowLayout& layout) {
  std::string text = "struct " + row_struct_name(block) + "\n{\n";
  int32_t at = 0, pad = 0;
  auto pad_to = [&](int32_t offset) {
    for (; at < offset; at += 4) text += "    uint vn_pad" + std::to_string(pad++) + ";\n";
  };
  for (const RowMember& m : layout.members) {
    if (!m.placed) {
      text += "    /* no row layout puts " + m.name + " at its constant-buffer offset */ vn_no_row_layout_" + block +
              "_" + m.name + " " + m.name + ";\n";
      at = std::max(at, m.offset + m.size);
      continue;
    }
    pad_to(m.offset);
    text += "    " + m.type + " " + m.name + array_suffix(m.array) + ";\n";
    at += m.size;
  }
  pad_to(layout.size);
  return text + "};\n\n";
}

// Assignments of every member from `from` to `to`, an array entry read from its row.
std::string row_copy_lines(const RowLayout& layout, const std::string& to, const std::string& from) {
  std::string lines;
  for (const RowMember& m : layout.members) {
    if (!m.swizzle.empty() && m.array > 0) {
      for (int32_t j = 0; j < m.array; ++j) {
        const std::string entry = m.name + "[" + std::to_string(j) + "]";
        lines += "    " + to + "." + entry + " = " + from + "." + entry + m.swizzle + ";\n";
      }
    } else {
      lines += "    " + to + "." + m.name + " = " + from + "." + m.name + ";\n";
    }
  }
  return lines;
}

std::string from_row_name(const std::string& block) { return "vn_" + block + "_from_row"; }

std::string from_row_text(const std::string& block, const RowLayout& layout) {
  const std::string type = map_type_name(block);
  return type + " " + from_row_name(block) + "(" + row_struct_name(block) + " row)\n{\n    " + type + " value;\n" +
         row_copy_lines(layout, "value", "row") + "    return value;\n}\n\n";
}


int32_t storage_access(const NodeList& metas) {
  if (has_meta(metas, "readonly") || has_meta(metas, "gl.readonly")) return 1;
  if (has_meta(metas, "writeonly") || has_meta(metas, "gl.writeonly")) return 2;
  return 0;
}

const char* read_only_storage_type(std::string_view type) {
  if (type == "imageStorage3D") return "Texture3D<float4>";
  if (type == "imageStorageArray") return "Texture2DArray<float4>";
  return "Texture2D<float4>";
}

// The indexed text of an array member selected by override bit `bit`: "%I%" where
// the brackets go, each side's row swizzle after them.
std::string indexed_select(const std::string& member, int32_t bit, const std::string& instance,
                           const std::string& instance_swizzle, const std::string& fallback,
                           const std::string& fallback_swizzle) {
  const uint32_t b = static_cast<uint32_t>(bit);
  return "(instance_overrides(" + instance + "._override[" + std::to_string(b >> 5) + "], " + std::to_string(b & 31u) +
         "u) ? " + instance + "." + member + "%I%" + instance_swizzle + " : " + fallback + "." + member + "%I%" +
         fallback_swizzle + ")";
}

}  // namespace

std::string row_struct_name(const std::string& block) { return "vn_" + block + "_row"; }

RowLayout row_layout(const InputBlock& block) {
  RowLayout layout;
  int32_t end = 0;  // constant-buffer bytes so far
  int32_t row_end = 0;  // row bytes so far
  for (const BlockMember& b : block_members(block)) {
    RowMember m;
    m.name = b.name;
    m.type = map_type_name(b.type);
    m.array = b.array;
    const Shape s = shape_of(m.type);
    const bool matrix = s.columns > 1;
    const int32_t column = s.rows * s.scalar;
    const int32_t element = matrix ? (s.columns - 1) * 16 + column : column;
    if (s.scalar == 0 || b.array < 0) {
      m.placed = false;
      m.offset = round16(end);
      m.size = 16;
    } else if (b.array > 0) {
      m.offset = round16(end);
      const int32_t stride = round16(element);
      m.size = (b.array - 1) * stride + element;
      if (!matrix && element < 16) {
        m.type = s.base + std::to_string(16 / s.scalar);
        m.swizzle = swizzle_of(s.rows);
      } else if (column != 16 && matrix) {
        m.placed = false;
      } else if (element % 16 != 0) {
        m.placed = false;
      }
    } else if (matrix) {
      m.offset = round16(end);
      m.size = element;
      m.placed = column == 16;
    } else {
      m.offset = (end + s.scalar - 1) / s.scalar * s.scalar;
      if (m.offset % 16 + element > 16) m.offset = round16(m.offset);
      m.size = element;
    }
    end = m.offset + m.size;
    // The row holds an array of short entries in whole rows, its last one too.
    if (!m.swizzle.empty()) m.size = b.array * 16;
    if (m.placed && m.offset < row_end) m.placed = false;  // inside the last row of an array before it
    row_end = std::max(row_end, m.offset + m.size);
    layout.members.push_back(std::move(m));
  }
  layout.size = end > 0 ? round16(end) : 0;
  return layout;
}

void MemberMirror::operator()(const std::string& member) const {
  if (!active || !source || source->empty()) return;
  auto copy = [&](std::vector<Resource>* list, int32_t binding, const std::string& name) {
    if (!list) return;
    Resource r = source->back();
    r.binding = binding;
    r.container = name;
    r.input = name + "." + member;
    r.target = name + "_" + member;
    list->push_back(std::move(r));
  };
  copy(instance_list, instance_register, instance_name);
  copy(material_list, material_register, material_name);
}

void emit_input_block(FunctionInput& result, EmitContext& context, const std::string& parameter, const Node& node,
                      bool readwrite, bool instanced, FunctionInput& instance_data, FunctionInput& material_data) {
  const InputBlock& block = node.as<InputBlock>();
  const std::string& P = parameter;
  const std::string& T = block.name;
  const std::string S = safe_name(P);
  context.block_names[T] = S;
  const uint32_t rate = binding_rate(block.metas);
  const std::string space = ", space" + std::to_string(rate) + ")";
  const bool per_instance = instanced && context.instanced;
  const bool material_instanced = per_instance && is_instanced_material(block);
  const bool buffer_mode = per_instance || has_meta(block.metas, "buffer");
  const std::string S_inst = safe_name(P + "_inst");
  const std::string S_mat = safe_name(P + "_mat");
  const std::string X = per_instance ? instance_data_index(context) : buffer_mode ? "0" : "";
  const std::string E = X.empty() ? S : S + "[" + X + "]";
  const std::string I = S_inst + "[" + X + "]";
  const std::string M = S_mat + "[" + I + "._mat_index]";

  result = FunctionInput{};
  result.name = P;
  result.type = T;
  result.is_buffer = buffer_mode ? (readwrite ? 2 : 3) : 1;
  result.binding = static_cast<int32_t>(rate);
  set_rewrite(context, P, MemberRewrite{S, T, 0, static_cast<uint8_t>(buffer_mode), {}});
  context.input_names.insert(P);

  std::string& out = context.declarations;
  out += "// from input `" + T + " " + P + "`\n";
  uint32_t& counter = context.register_counters[rate];
  auto draw = [&](int32_t count) {
    const int32_t r = static_cast<int32_t>(counter);
    counter += static_cast<uint32_t>(count);
    return r;
  };

  // Images, each at its own number; an array takes one number per entry.
  bool has_data = false;
  for (const NodePtr& f : block.fields) {
    const Variable& v = f->as<Variable>();
    if (!is_image_field(v.type)) {
      has_data = true;
      continue;
    }
    const int32_t R = draw(v.array_size > 1 ? v.array_size : 1);
    const std::string N = P + "_" + v.name;
    const std::string at = std::to_string(R) + space + ";\n";
    const std::string array = array_suffix(v.array_size);
    ResourceKind kind = ResourceKind::ImageAndSampler;
    int32_t access = 0;
    if (is_sampled_image_type(v.type)) {
      out += map_type_name(v.type) + " " + N + array + " : register(t" + at;
      out += std::string(is_shadow_image_type(v.type) ? "SamplerComparisonState " : "SamplerState ") + N + "_sampler" +
             array + " : register(s" + at;
    } else if (is_storage_image_type(v.type)) {
      kind = ResourceKind::ImageStorage;
      access = storage_access(v.metas);
      if (access == 1) out += std::string(read_only_storage_type(v.type)) + " " + N + array + " : register(t" + at;
      else out += map_type_name(v.type) + " " + N + array + " : register(u" + at;
    } else {
      // A comparison sampler is declared as the functions that take it receive it.
      if (v.type == "imageSampler") kind = ResourceKind::ImageSampler;
      out += std::string(v.type == "imageSamplerCompare" ? "SamplerComparisonState " : "SamplerState ") + N + array +
             " : register(s" + at;
    }
    set_rewrite(context, P + "." + v.name, MemberRewrite{N, v.type, 1, 0, {}});
    Resource r = member_resource(v.name, v.type, P, R, v.array_size, 0, -1);
    r.target = N;
    r.access = access;
    result.resources[kind].push_back(std::move(r));
  }

  int32_t B = -1, Rm = -1, Ri = -1;
  const bool rows = has_data && buffer_mode;
  RowLayout layout;
  if (!has_data) {
    result.is_buffer = 0;
  } else {
    B = draw(1);
    if (context.declared_blocks.insert(T).second) out += struct_text(T, block_members(block));
    const std::string row = row_struct_name(T);
    if (rows) {
      layout = row_layout(block);
      if (context.declared_blocks.insert(row).second) out += row_text(T, layout) + from_row_text(T, layout);
    }
    const std::string buffer_name = context.declared_blocks.insert(T + "In").second ? T + "In" : T + "In_" + P;
    const std::string constant_buffer = "cbuffer " + buffer_name + " : register(b" + std::to_string(B) + space +
                                        "\n{\n    " + map_type_name(T) + " " + S + ";\n};\n";
    const std::string structured = readwrite ? "RWStructuredBuffer<" : "StructuredBuffer<";
    const std::string klass = readwrite ? "u" : "t";
    if (material_instanced) {
      out += constant_buffer;
      Rm = draw(1);
      out += "StructuredBuffer<" + row + "> " + S_mat + " : register(t" + std::to_string(Rm) + space + ";\n";
      Ri = draw(1);
      out += structured + row + "> " + S_inst + " : register(" + klass + std::to_string(Ri) + space + ";\n";
      material_data.name = P + "_mat";
      material_data.type = T;
      material_data.is_buffer = 3;
      material_data.binding = static_cast<int32_t>(rate);
      instance_data.name = P + "_inst";
      instance_data.type = T;
      instance_data.is_buffer = readwrite ? 2 : 3;
      instance_data.binding = static_cast<int32_t>(rate);
      result.is_buffer = 1;
    } else if (buffer_mode) {
      out += structured + row + "> " + S + " : register(" + klass + std::to_string(B) + space + ";\n";
    } else {
      out += constant_buffer;
    }
  }

  // Field records and rewrites; an instanced material block selects every numbered
  // field between the instance row and the material row (its flags: the shared values).
  std::unordered_map<std::string, const RowMember*> row_members;
  for (const RowMember& m : layout.members) row_members[m.name] = &m;
  auto row_swizzle = [&](const std::string& name) {
    auto found = row_members.find(name);
    return found == row_members.end() ? std::string() : found->second->swizzle;
  };
  int32_t numbered = 0;
  std::string resolve_lines;
  if (has_data) {
    std::vector<Resource>& own = result.resources[ResourceKind::Uniform];
    std::vector<Resource>& inst_list = instance_data.resources[ResourceKind::Uniform];
    std::vector<Resource>& mat_list = material_data.resources[ResourceKind::Uniform];
    const MemberMirror mirror{material_instanced, &inst_list, &own, Ri, P + "_inst", &mat_list, Rm, P + "_mat"};
    const uint8_t in_buffer = buffer_mode && !material_instanced;
    for (const NodePtr& f : block.fields) {
      const Variable& v = f->as<Variable>();
      if (is_image_field(v.type) && !is_sampled_image_type(v.type)) continue;
      const bool flags = is_image_field(v.type);
      // `name` the source member (records and rewrite keys), `m` its HLSL spelling (the text).
      const std::string name = flags ? v.name + "_flags" : v.name;
      const std::string m = flags ? name : safe_name(v.name);
      const std::string type = flags ? "uint" : v.type;
      const std::string swizzle = row_swizzle(m);
      own.push_back(member_resource(name, type, P, B, v.array_size, 0, numbered));
      mirror(name);
      MemberRewrite rewrite{E + "." + m, type, 0, in_buffer, {}};
      if (material_instanced) {
        rewrite.text = format_override_select(m, numbered, I, flags ? S : M);
        if (v.array_size > 0) rewrite.indexed_text = indexed_select(m, numbered, I, swizzle, flags ? S : M,
                                                                    flags ? std::string() : swizzle);
      } else if (rows && v.array_size > 0 && !swizzle.empty()) {
        rewrite.indexed_text = E + "." + m + "%I%" + swizzle;
        rewrite.row_swizzle = swizzle;
      }
      set_rewrite(context, P + "." + name, std::move(rewrite));
      if (!flags) {
        if (!swizzle.empty() && v.array_size > 0) {
          for (int32_t j = 0; j < v.array_size; ++j) {
            const std::string entry = m + "[" + std::to_string(j) + "]";
            resolve_lines += "    resolved." + entry + " = " +
                             format_override_select(entry + swizzle, numbered, "inst_value", "shared_value") + ";\n";
          }
        } else {
          resolve_lines += "    resolved." + m + " = " +
                           format_override_select(m, numbered, "inst_value", "shared_value") + ";\n";
        }
      }
      ++numbered;
    }
    if (is_instanced_material(block)) {
      if (numbered > kOverrideFlags) {
        log_error("zede: #instanced input `%s` has %d fields, the override flags hold %d\n", T.c_str(), numbered,
                  kOverrideFlags);
        // The selections past the flags would read `_override[4]`: the instanced text fails here instead.
        if (material_instanced)
          out += "static const uint vn_" + T + "_fields = /* #instanced input `" + T + "` has " +
                 std::to_string(numbered) + " fields, the override flags hold " + std::to_string(kOverrideFlags) +
                 " */ vn_override_flags_exhausted;\n";
      }
      own.push_back(member_resource("_mat_index", "uint", P, B, 0, 0, -1));
      mirror("_mat_index");
      own.push_back(member_resource("_override", "uint4", P, B, 0, 0, -1));
      mirror("_override");
    }
  }

  // A read of the whole block in the instanced variant.
  if (per_instance && (P == context.derived_input_param || (context.body && reads_input_member(context.body, P)))) {
    if (material_instanced) {
      const std::string R = "instance_resolve_" + T;
      if (context.resolve_functions.find(" " + R + "(") == std::string::npos) {
        const std::string row = row_struct_name(T);
        context.resolve_functions += map_type_name(T) + " " + R + "(" + row + " shared_value, " + row +
                                     " inst_value)\n{\n    " + map_type_name(T) +
                                     " resolved = " + from_row_name(T) + "(shared_value);\n" + resolve_lines +
                                     "    return resolved;\n}\n\n";
      }
      set_rewrite(context, P, MemberRewrite{R + "(" + M + ", " + I + ")", T, 0, 0, {}});
    } else {
      const std::string element = S + "[" + X + "]";
      set_rewrite(context, P, MemberRewrite{rows ? from_row_name(T) + "(" + element + ")" : element, T, 0, 0, {}});
    }
  }

  report_field_bindings(result, B);
  if (!material_data.name.empty()) report_field_bindings(material_data, Rm);
  if (!instance_data.name.empty()) report_field_bindings(instance_data, Ri);
  out += "\n";
}

}  // namespace emslc::hlsl
