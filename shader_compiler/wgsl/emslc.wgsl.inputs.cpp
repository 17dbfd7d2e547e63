// WGSL input blocks: the input's names and index expressions, its image,
// storage-texture and sampler variables, the block's struct with its uniform or
// storage variables, member records and renames, the instance overrides with
// their resolve function, and the binding checks.

#include "shader_compiler/wgsl/emslc.wgsl.inputs.h"

#include "shader_compiler/driver/emslc.emit.h"
#include "shader_compiler/driver/emslc.log.h"
#include "shader_compiler/sema/emslc.metas.h"

namespace emslc::wgsl {
namespace {

// Fixed arrays of these element types make a plain block a storage buffer: a
// uniform array's elements must sit 16 bytes apart.
bool promotes_to_storage(std::string_view type) {
  return type == "float" || type == "int" || type == "uint" || type == "bool" || type == "float2" ||
         type == "int2" || type == "uint2";
}


}  // namespace

FunctionInput emit_input(WgslEmitter& e, const std::string& input, const InputBlock& block, bool readwrite,
                         bool instanced, FunctionInput& instance_data, FunctionInput& material_data) {
  const std::string& P = input;
  const std::string& K = block.name;
  const std::string KT = type_name(K);  // the struct's WGSL name; records and messages keep K
  const std::string N = escape_reserved(P);
  e.block_names[K] = N;

  const bool per_instance = instanced && e.instanced;
  const uint32_t rate = binding_rate(block.metas);
  const bool material_block = meta_enabled(block.metas, "instanced") && rate == 2;
  const bool material = per_instance && material_block;
  const bool buffer = per_instance || has_meta(block.metas, "buffer");
  const std::string inst_name = escape_reserved(P + "_inst");
  const std::string mat_name = escape_reserved(P + "_mat");
  const std::string X = per_instance ? instance_data_index(e) : buffer ? "0" : "";
  const std::string E = X.empty() ? N : N + "[" + X + "]";
  const std::string I = inst_name + "[" + X + "]";
  const std::string M = mat_name + "[" + I + "._mat_index]";

  FunctionInput result;
  result.name = P;
  result.type = K;
  result.is_buffer = buffer ? (readwrite ? 2 : 3) : 1;
  result.binding = static_cast<int32_t>(rate);

  auto fail = [&](const Node& at, const std::string& field, const std::string& why) {
    e.errors.push_back({"input `" + P + "` field `" + field + "` " + why, static_cast<int32_t>(at.start_row) + 1});
  };
  std::string& out = e.declarations;
  out += "// from input `" + K + " " + P + "`\n";
  const std::string G = std::to_string(rate);
  auto draw = [&] { return static_cast<int32_t>(e.binding_counters[rate]++); };
  auto at = [&](int32_t binding) { return "@group(" + G + ") @binding(" + std::to_string(binding) + ") var"; };

  // Images, storage textures and samplers, each a variable of its own.
  bool has_struct = false;
  for (const NodePtr& f : block.fields) {
    const Variable& v = f->as<Variable>();
    if (!is_image_type(v.type)) {
      has_struct = true;
      continue;
    }
    if (is_sampled_image_type(v.type)) has_struct = true;
    const std::string V = N + "_" + v.name;
    if (v.array_size > 0 && is_sampled_image_type(v.type)) {
      // WGSL binds no arrays of textures: each element takes a texture and sampler pair of its
      // own, in element order, read through literal indices.
      const std::string texture = type_name(v.type);
      if (texture == v.type) fail(*f, v.name, "is of the type `" + v.type + "`, which WGSL has no texture for");
      const char* sampler = is_shadow_image_type(v.type) ? "sampler_comparison" : "sampler";
      for (int32_t k = 0; k < v.array_size; ++k) {
        const std::string element = V + "_" + std::to_string(k);
        const int32_t B = draw();
        out += at(B) + " " + element + " : " + texture + ";\n";
        out += at(draw()) + " " + element + "_sampler : " + sampler + ";\n";
        Resource r = member_resource(v.name, v.type, P, B, 0, 0, -1);
        r.target = element;
        result.resources[ResourceKind::ImageAndSampler].push_back(std::move(r));
      }
      e.renames.set(P + "." + v.name, {V, v.type, static_cast<uint16_t>(kRenameImage | kRenameImageArray), {}});
      continue;
    }
    const int32_t B = draw();
    if (v.array_size != 0) fail(*f, v.name, "is an image array, which WGSL cannot bind as one variable");
    ResourceKind kind = ResourceKind::ImageAndSampler;
    if (is_storage_image_type(v.type)) {
      kind = ResourceKind::ImageStorage;
      const std::string* format = meta_value(v.metas, "format");
      std::string type;
      if (format && !is_storage_texel_format(*format)) {
        fail(*f, v.name, "has the format `" + shown_in_comment(*format) + "`, which is no storage texel format");
        type = storage_texture_type(v.type, NodeList{});
      } else {
        type = storage_texture_type(v.type, v.metas);
      }
      out += at(B) + " " + V + " : " + type + ";\n";
    } else if (v.type == "imageSampler") {
      kind = ResourceKind::ImageSampler;
      out += at(B) + " " + V + " : sampler;\n";
    } else {
      const std::string texture = type_name(v.type);
      if (texture == v.type) fail(*f, v.name, "is of the type `" + v.type + "`, which WGSL has no texture for");
      out += at(B) + " " + V + " : " + texture + ";\n";
      const int32_t B2 = draw();
      out += at(B2) + " " + V + "_sampler : " + (is_shadow_image_type(v.type) ? "sampler_comparison" : "sampler") +
             ";\n";
    }
    e.renames.set(P + "." + v.name, {V, v.type, kRenameImage, {}});
    Resource r = member_resource(v.name, v.type, P, B, v.array_size, 0, -1);
    r.target = V;
    result.resources[kind].push_back(std::move(r));
  }

  int32_t B = -1, B2 = -1, B3 = -1;
  std::string resolve_lines;
  if (has_struct) {
    bool promoted = false;
    for (const NodePtr& f : block.fields) {
      const Variable& v = f->as<Variable>();
      if (v.array_size > 0 && promotes_to_storage(v.type)) promoted = true;
    }
    if (!buffer && promoted) result.is_buffer = 2;
    const std::string storage = readwrite ? "storage, read_write" : "storage, read";
    const std::string space = buffer || promoted ? storage : "uniform";

    std::string members;
    for (size_t i = 0; i < block.fields.size(); ++i) {
      const Node& f = *block.fields[i];
      const Variable& v = f.as<Variable>();
      const std::string m = escape_reserved(v.name);  // the member's WGSL name
      if (is_image_type(v.type)) {
        if (is_sampled_image_type(v.type)) members += "    " + v.name + "_flags : u32,\n";
        continue;
      }
      const std::string host = buffer_field_type(v.type);
      if (v.array_size < 0) {
        members += "    " + m + " : array<" + host + ">,\n";
        if (i + 1 != block.fields.size() || material_block)
          fail(f, v.name, "is a runtime-sized array but not the last member of `" + K + "`");
        else if (buffer)
          fail(f, v.name, "is a runtime-sized array, which cannot lie in the array of `" + K + "` a buffer input reads");
        else if (space == "uniform")
          fail(f, v.name, "is a runtime-sized array, which a uniform block cannot hold (mark `" + K + "` #buffer)");
      } else if (v.array_size > 0) {
        members += "    " + m + " : array<" + host + ", " + std::to_string(v.array_size) + ">,\n";
      } else {
        members += "    " + m + " : " + host + ",\n";
      }
    }
    if (material_block) members += "    _mat_index : u32,\n    _override : vec4u,\n";
    if (e.declared_blocks.insert(K).second) out += "struct " + KT + " {\n" + members + "}\n\n";

    B = draw();
    if (material) {
      // The shared values take a storage buffer where a uniform one cannot hold their arrays.
      if (promoted) result.is_buffer = 2;
      out += at(B) + "<" + (promoted ? std::string("storage, read") : std::string("uniform")) + "> " + N + " : " + KT +
             ";\n\n";
      B2 = draw();
      out += at(B2) + "<storage, read> " + mat_name + " : array<" + KT + ">;\n\n";
      B3 = draw();
      out += at(B3) + "<" + space + "> " + inst_name + " : array<" + KT + ">;\n\n";
      material_data.name = P + "_mat";
      material_data.type = K;
      material_data.is_buffer = 3;
      material_data.binding = static_cast<int32_t>(rate);
      instance_data.name = P + "_inst";
      instance_data.type = K;
      instance_data.is_buffer = readwrite ? 2 : 3;
      instance_data.binding = static_cast<int32_t>(rate);
      if (!promoted) result.is_buffer = 1;
    } else {
      out += at(B) + "<" + space + "> " + N + " : " + (buffer ? "array<" + KT + ">" : KT) + ";\n\n";
    }

    // Member records and renames, numbered by override bit over value fields and sampled images.
    std::vector<Resource>& own = result.resources[ResourceKind::Uniform];
    std::vector<Resource>& inst_list = instance_data.resources[ResourceKind::Uniform];
    std::vector<Resource>& mat_list = material_data.resources[ResourceKind::Uniform];
    const MemberResources mirror{material, inst_list, own, B3, instance_data.name, mat_list, B2, material_data.name};
    int32_t bit = 0;
    const Node* past_flags = nullptr;  // the first member without an override flag
    for (const NodePtr& f : block.fields) {
      const Variable& v = f->as<Variable>();
      if (is_image_type(v.type) && !is_sampled_image_type(v.type)) continue;
      const bool flags = is_image_type(v.type);
      // An image array has one flags word, as a single image.
      const int32_t elements = flags ? 0 : v.array_size;
      // `name` the source member (records and rename keys), `m` its WGSL spelling (the text).
      const std::string name = flags ? v.name + "_flags" : v.name;
      const std::string m = flags ? name : escape_reserved(v.name);
      const std::string type = flags ? "uint" : v.type;
      own.push_back(member_resource(name, type, P, B, elements, 0, bit));
      mirror(name);
      RenameEntry rename{E + "." + m, type, static_cast<uint16_t>(buffer && !material ? kRenameBuffer : 0), {}};
      if (material) {
        // Matrices are chosen by column; an array member by element through `extra`.
        rename.text = instance_override_select(m, bit, I, flags ? N : M, elements == 0 ? type : "");
        if (elements > 0) rename.extra = instance_override_select(m + "%I%", bit, I, M, type);
      }
      e.renames.set(P + "." + name, std::move(rename));
      if (bit == kOverrideFlags) past_flags = f.get();
      if (material && !flags) {
        // The resolve function's lines: arrays by element, matrices by column.
        if (elements > 0) {
          for (int32_t j = 0; j < elements; ++j) {
            const std::string element = m + "[" + std::to_string(j) + "]";
            resolve_lines += "    resolved." + element + " = " +
                             instance_override_select(element, bit, "inst_value", "shared_value", type) + ";\n";
          }
        } else if (elements == 0) {
          resolve_lines += "    resolved." + m + " = " +
                           instance_override_select(m, bit, "inst_value", "shared_value", type) + ";\n";
        }
      }
      ++bit;
    }
    if (material_block) {
      if (bit > kOverrideFlags) {
        log_error("zede: #instanced input `%s` has %d fields, the override flags hold %d\n", K.c_str(), bit,
                  kOverrideFlags);
        if (material)
          fail(*past_flags, past_flags->as<Variable>().name,
               "is past the override flags: #instanced input `" + K + "` has " + std::to_string(bit) +
                   " fields, the flags hold " + std::to_string(kOverrideFlags));
      }
      own.push_back(member_resource("_mat_index", "uint", P, B, 0, 0, -1));
      mirror("_mat_index");
      own.push_back(member_resource("_override", "uint4", P, B, 0, 0, -1));
      mirror("_override");
    }
  }
  out += "\n";

  // A read of the whole block in the instanced variant.
  if (per_instance && (e.mvp_draw_name == P || (e.body && reads_input_member(e.body, P)))) {
    if (material) {
      const std::string R = "instance_resolve_" + K;
      if (e.helper_functions.find(" " + R + "(") == std::string::npos)
        e.helper_functions += "fn " + R + "(shared_value : " + KT + ", inst_value : " + KT + ") -> " + KT +
                              " {\n    var resolved : " + KT + ";\n" + resolve_lines +
                              "    return resolved;\n}\n\n";
      e.renames.set(P, {R + "(" + M + ", " + I + ")", K, 0, {}});
    } else {
      e.renames.set(P, {N + "[" + X + "]", K, 0, {}});
    }
  }

  if (has_struct) {
    report_field_bindings(result, B);
    if (!material_data.name.empty()) report_field_bindings(material_data, B2);
    if (!instance_data.name.empty()) report_field_bindings(instance_data, B3);
  }
  return result;
}

}  // namespace emslc::wgsl
