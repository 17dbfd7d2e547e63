// Metal input blocks: the input's names and element expressions, its textures,
// storage textures and samplers, the block's struct with its buffer parameters,
// member records and bindings, the instance overrides with their resolve
// function, and the binding checks.

#include "shader_compiler/msl/emslc.msl.inputs.h"

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/msl/emslc.msl.emit.h"
#include "shader_compiler/sema/emslc.metas.h"
#include "shader_compiler/sema/emslc.types.h"

namespace emslc::msl {
namespace {

// Buffer slots run down from 29; 30 is the `Samplers` argument buffer.
constexpr uint32_t kBufferSlots = 30;

// Image fields Metal samples: the shared sampled list and the two array images
// Metal has textures for.
bool sampled_texture(std::string_view type) {
  return is_sampled_image_type(type) || type == "image1DArray" || type == "imageCubeArray";
}

bool is_image_field(std::string_view type) { return type.find("image") != std::string_view::npos; }

// The Metal type of an atomically used field, or empty when Metal has no atomic of its type.
std::string atomic_type(std::string_view type) {
  const std::string c = canonical_type_spelling(type);
  if (c == "uint") return "atomic_uint";
  if (c == "int") return "atomic_int";
  return {};
}

std::string storage_texture(std::string_view type, const NodeList& metas) {
  const std::string q = access_qualifier(metas);
  if (type == "imageStorage3D") return "texture3d<float, " + q + ">";
  if (type == "imageStorageArray") return "texture2d_array<float, " + q + ">";
  return "texture2d<float, " + q + ">";
}

}  // namespace

void declare_input(FunctionInput& record, Context& c, const std::string& input, const Node& block_node,
                   bool readwrite, bool instanced, FunctionInput& instance_data, FunctionInput& material_data) {
  const InputBlock& block = block_node.as<InputBlock>();
  const std::string& K = input;  // the ZEDE name: the key of the bindings and the atomic sets
  // The name in the text and the records; an input "instance_map" (the instance map, bound by the
  // stage or the back end) keeps the name the instance lookups read.
  const std::string V = input == "instance_map" ? input : safe_name(input);
  const std::string& B = block.name;
  const std::string Bt = type_name(B);
  const uint32_t group = binding_rate(block.metas);
  const bool per_instance = instanced && c.instanced;
  const bool material_block = meta_enabled(block.metas, "instanced") && group == 2;
  const bool material = per_instance && material_block;
  const bool buffer = per_instance || has_meta(block.metas, "buffer");
  const std::string V_inst = V + "_inst", V_mat = V + "_mat";
  const std::string X = per_instance ? instance_index_expression(c) : buffer ? "0" : "";
  const std::string base = X.empty() ? V : V + "[" + X + "]";
  const std::string I = V_inst + "[" + X + "]";
  const std::string M = V_mat + "[" + I + "._mat_index]";

  auto fail = [&](const Node& at, const std::string& what) {
    c.problems.push_back({"input `" + K + "` " + what, static_cast<int32_t>(at.start_row) + 1});
  };

  record.name = V;
  record.type = B;
  record.is_buffer = buffer ? (readwrite ? 2 : 3) : 1;
  record.binding = static_cast<int32_t>(group);
  c.input_bindings.set(K, {V, B, 0, static_cast<uint8_t>(buffer ? 1 : 0), {}});
  c.reserved_locals.insert(K);
  c.struct_defs += "// from input `" + B + " " + K + "`\n";

  // Textures, storage textures and samplers: one slot each, a texture and its sampler sharing it.
  bool has_data = material_block;
  for (const NodePtr& f : block.fields) {
    if (!f || f->kind != NodeKind::variable) continue;
    const Variable& v = f->as<Variable>();
    if (!is_image_field(v.type)) {
      has_data = true;
      continue;
    }
    const std::string name = V + "_" + v.name;
    auto sampler_at = [&](const std::string& s, const std::string& n) {
      if (c.use_samplers_struct) c.sampler_names.push_back("    sampler " + s + " [[id(" + n + ")]];\n");
      else c.entry_params += ",\n    sampler " + s + " [[sampler(" + n + ")]]";
    };
    if (v.array_size > 0 && sampled_texture(v.type)) {
      // Each element a texture and sampler slot of its own, in element order, read through
      // literal indices.
      has_data = true;
      for (int32_t k = 0; k < v.array_size; ++k) {
        const std::string n = std::to_string(c.next_texture++);
        const std::string element = name + "_" + std::to_string(k);
        c.entry_params += ",\n    " + type_name(v.type) + " " + element + " [[texture(" + n + ")]]";
        sampler_at(element + "_sampler", n);
        Resource r = member_resource(v.name, v.type, V, std::stoi(n), 0, 0, -1);
        r.target = element;
        record.resources[ResourceKind::ImageAndSampler].push_back(std::move(r));
      }
      c.input_bindings.set(K + "." + v.name, {name, v.type, 2, 0, {}});
      continue;
    }
    if (v.array_size != 0)
      fail(*f, "field `" + v.name + "` is an image array, which the Metal target binds as one texture");
    const std::string n = std::to_string(c.next_texture++);
    auto sampler = [&](const std::string& s) {
      if (c.use_samplers_struct) c.sampler_names.push_back("    sampler " + s + " [[id(" + n + ")]];\n");
      else c.entry_params += ",\n    sampler " + s + " [[sampler(" + n + ")]]";
    };
    ResourceKind kind = ResourceKind::ImageAndSampler;
    if (sampled_texture(v.type)) {
      has_data = true;
      c.entry_params += ",\n    " + type_name(v.type) + " " + name + " [[texture(" + n + ")]]";
      sampler(name + "_sampler");
    } else if (is_storage_image_type(v.type)) {
      kind = ResourceKind::ImageStorage;
      c.entry_params += ",\n    " + storage_texture(v.type, v.metas) + " " + name + " [[texture(" + n + ")]]";
    } else {
      if (v.type == "imageSampler") kind = ResourceKind::ImageSampler;
      sampler(name);
    }
    c.input_bindings.set(K + "." + v.name, {name, v.type, 1, 0, {}});
    record.resources[kind].push_back(member_resource(v.name, v.type, V, std::stoi(n), v.array_size, 0, -1));
  }

  // A buffer slot, or -1 (a problem) once 29 down to 0 are taken.
  auto take_slot = [&](const std::string& owner) {
    if (c.next_buffer >= kBufferSlots) {
      fail(block_node, "needs a buffer slot for `" + owner + "`, but the " + std::to_string(kBufferSlots) +
                           " buffer slots 29 down to 0 are taken");
      return -1;
    }
    return static_cast<int32_t>(kBufferSlots - 1 - c.next_buffer++);
  };
  auto parameter = [&](const std::string& text, int32_t slot) {
    if (slot >= 0) c.entry_params += ",\n    " + text + " [[buffer(" + std::to_string(slot) + ")]]";
  };

  int32_t S = -1, S2 = -1, S3 = -1;
  std::string atomic_field;  // a field used atomically, which no copy of the block can hold
  std::string resolve_lines;
  if (has_data) {
    S = take_slot(V);
    std::string members;
    for (const NodePtr& f : block.fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& v = f->as<Variable>();
      if (is_image_field(v.type)) {
        if (sampled_texture(v.type)) members += "    uint " + v.name + "_flags;\n";
        continue;
      }
      const std::string m = safe_name(v.name);
      const std::string Tm = bool_storage_type(v.type);
      const std::string padded = padded_element_type(Tm);
      if (c.atomic_inputs.contains(K + "." + v.name)) {
        const std::string atomic = atomic_type(v.type);
        if (atomic.empty())
          fail(*f, "field `" + v.name + "` is used atomically but is of the type `" + v.type +
                       "`: Metal atomics are int or uint");
        members += "    " + declare(atomic.empty() ? "atomic_uint" : atomic, m, v.array_size) + ";\n";
      } else if (v.array_size > 0 && !padded.empty()) {
        members += "    metal::array<" + padded + ", " + std::to_string(v.array_size) + "> " + m + ";\n";
        c.vector_padded_fields.insert(K + "." + v.name);
      } else {
        members += "    " + declare(Tm, m, v.array_size) + ";\n";
      }
    }
    if (material_block) members += "    " + type_name("uint") + " _mat_index;\n    " + type_name("uint4") + " _override;\n";
    if (c.declared_blocks.insert(B).second) c.struct_defs += "struct " + Bt + "\n{\n" + members + "};\n\n";

    if (material) {
      parameter("constant " + Bt + "& " + V, S);
      S2 = take_slot(V_mat);
      parameter("const device " + Bt + "* " + V_mat, S2);
      S3 = take_slot(V_inst);
      parameter(std::string(readwrite ? "device " : "const device ") + Bt + "* " + V_inst, S3);
      material_data.name = V_mat;
      material_data.type = B;
      material_data.is_buffer = 3;
      material_data.binding = static_cast<int32_t>(group);
      instance_data.name = V_inst;
      instance_data.type = B;
      instance_data.is_buffer = readwrite ? 2 : 3;
      instance_data.binding = static_cast<int32_t>(group);
      // The shared values are one constant struct.
      record.is_buffer = 1;
      instance_data.resources[ResourceKind::Uniform];
      material_data.resources[ResourceKind::Uniform];
    } else if (buffer) {
      parameter(std::string(readwrite ? "device " : "const device ") + Bt + "* " + V, S);
    } else {
      parameter("constant " + Bt + "& " + V, S);
    }

    // Member records and bindings, numbered by override bit over data fields and sampled images.
    std::vector<Resource>& own = record.resources[ResourceKind::Uniform];
    const int32_t mode = material ? 1 : 0;
    const FlattenedResource mirror{mode, instance_data.resources[ResourceKind::Uniform], own, S3, V_inst,
                                   material_data.resources[ResourceKind::Uniform], S2, V_mat};
    const uint8_t device_element = buffer && !material ? 1 : 0;
    int32_t k = 0;
    for (const NodePtr& f : block.fields) {
      if (!f || f->kind != NodeKind::variable) continue;
      const Variable& v = f->as<Variable>();
      if (is_image_field(v.type) && !sampled_texture(v.type)) continue;
      const bool flags = is_image_field(v.type);
      const std::string name = flags ? v.name + "_flags" : v.name;
      const std::string type = flags ? "uint" : v.type;
      const std::string m = flags ? name : safe_name(v.name);
      own.push_back(member_resource(name, type, V, S, flags ? 0 : v.array_size, 0, k));
      mirror(name);
      InputBinding binding{base + "." + m, type, 0, device_element, {}};
      // No select reads past the four words of `_override`: such a member (a problem) reads the material row.
      const bool selected = material && k < kOverrideFlags;
      if (material && !flags && c.atomic_inputs.contains(K + "." + v.name)) {
        // An atomic lives in the instance's row: the material row is read-only and an atomic
        // cannot be chosen between the two.
        binding.text = I + "." + m;
        if (v.array_size > 0) binding.indexed_text = I + "." + m + "%I%";
        atomic_field = v.name;
      } else if (selected) {
        binding.text = format_override_select(m, k, I, M);
        if (!flags && v.array_size > 0) {
          const std::string element = c.vector_padded_fields.contains(K + "." + v.name) ? "%I%.x" : "%I%";
          binding.indexed_text = format_override_select(m + element, k, I, M);
        }
        if (!flags)
          resolve_lines += "    resolved." + m + " = " + format_override_select(m, k, "inst_value", "shared_value") + ";\n";
      } else if (material) {
        binding.text = M + "." + m;
      }
      c.input_bindings.set(K + "." + name, std::move(binding));
      ++k;
    }
    if (material_block) {
      if (k > kOverrideFlags) {
        log_error("zede: #instanced input `%s` has %d fields, the override flags hold %d\n", B.c_str(), k,
                  kOverrideFlags);
        if (material)
          fail(block_node, "has " + std::to_string(k) + " fields of block `" + B + "`, the override flags hold " +
                               std::to_string(kOverrideFlags));
      }
      own.push_back(member_resource("_mat_index", "uint", V, S, 0, 0, -1));
      mirror("_mat_index");
      own.push_back(member_resource("_override", "uint4", V, S, 0, 0, -1));
      mirror("_override");
    }
  }
  c.struct_defs += "\n";

  for (const NodePtr& f : block.fields)
    if (atomic_field.empty() && f && f->kind == NodeKind::variable && c.atomic_inputs.contains(K + "." + f->as<Variable>().name))
      atomic_field = f->as<Variable>().name;
  const bool whole = c.mvp_draw_input == K || (c.body && reads_input_member(c.body, K));
  if (whole && !atomic_field.empty()) {
    fail(block_node, "is read whole, but its field `" + atomic_field + "` is atomic, which Metal cannot copy");
  } else if (per_instance && whole) {
    // A read of the whole input in the instanced variant.
    if (material) {
      const std::string R = "instance_resolve_" + B;
      if (c.resolver_defs.find(" " + R + "(") == std::string::npos)
        c.resolver_defs += Bt + " " + R + "(" + Bt + " shared_value, " + Bt + " inst_value)\n{\n    " + Bt +
                           " resolved;\n" + resolve_lines + "    return resolved;\n}\n\n";
      c.input_bindings.set(K, {R + "(" + M + ", " + I + ")", B, 0, 0, {}});
    } else {
      c.input_bindings.set(K, {V + "[" + X + "]", B, 0, 0, {}});
    }
  }

  report_field_bindings(record, S);
  if (!material_data.name.empty()) report_field_bindings(material_data, S2);
  if (!instance_data.name.empty()) report_field_bindings(instance_data, S3);
}

}  // namespace emslc::msl
