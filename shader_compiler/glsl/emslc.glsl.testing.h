#pragma once
// Helpers of the GLSL back end's suites: a parsed, linked and typed module, a
// program text wrapped with its version line (bindings and locations added for
// Vulkan), a compile of it, and a SPIR-V check.

#include <spirv-tools/libspirv.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/front/emslc.testing.h"
#include "shader_compiler/glsl/emslc.glsl.compile.h"
#include "shader_compiler/sema/emslc.infer.h"

namespace emslc::glsl::testing {

struct Typed {
  emslc::testing::Parsed parsed;
  const NodeList& declarations() const {
    static const NodeList none;
    return parsed.module ? parsed.module->as<Module>().declarations : none;
  }
};

inline Typed typed(std::string_view source) {
  Typed t;
  t.parsed = emslc::testing::parse(source);
  if (t.parsed.module) {
    std::vector<Diagnostic> link;
    link_namespaces(*t.parsed.module, link);
    infer_types(*t.parsed.module, -1);
  }
  return t;
}

// The function or stage function of the name, or null.
inline const Node* declaration(const Typed& t, std::string_view name) {
  for (const NodePtr& d : t.declarations()) {
    if (d->kind == NodeKind::function_definition && d->as<FunctionDefinition>().name == name) return d.get();
    if (d->kind == NodeKind::stage_function && d->as<StageFunction>().name == name) return d.get();
  }
  return nullptr;
}

// The body of the function or stage function of the name, or null.
inline const Node* body_of(const Typed& t, std::string_view name) {
  const Node* f = declaration(t, name);
  if (!f) return nullptr;
  return f->kind == NodeKind::stage_function ? f->as<StageFunction>().body.get()
                                             : f->as<FunctionDefinition>().body.get();
}

// The parameters of the function of the name; none when there is no such function.
inline const NodeList& parameters_of(const Typed& t, std::string_view name) {
  static const NodeList none;
  const Node* f = declaration(t, name);
  return f && f->kind == NodeKind::function_definition ? f->as<FunctionDefinition>().parameters : none;
}

// Vulkan wants a binding on every uniform and a location on every interface
// variable: lines starting "uniform " get a binding, "in"/"out" lines a location.
inline std::string with_layouts(std::string_view text, bool vulkan) {
  if (!vulkan) return std::string(text);
  std::string out;
  int binding = 0, in = 0, outs = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.starts_with("uniform ")) out += "layout(binding = " + std::to_string(binding++) + ") ";
    else if (line.starts_with("in ") || line.starts_with("flat in "))
      out += "layout(location = " + std::to_string(in++) + ") ";
    else if (line.starts_with("out ") || line.starts_with("flat out "))
      out += "layout(location = " + std::to_string(outs++) + ") ";
    out.append(line).append("\n");
    start = end + 1;
  }
  return out;
}

inline std::string version_line(const Target& t) {
  return "#version " + std::to_string(t.version) + (t.es ? " es\nprecision highp float;\n" : "\n");
}

// Compiles `text` (no version line) as `stage` for the target name.
inline FunctionOutput compiled(const std::string& text, const std::string& stage, const std::string& target_name,
                               bool debug = false, bool optimize = false, const NameSet& noinline = {}) {
  Target target = parse_target(target_name);
  FunctionOutput out;
  out.name = "case";
  out.stage = stage;
  out.code = version_line(target) + text;
  compile(out, target, debug, optimize, noinline);
  return out;
}

// spirv-val's verdict on the words for the Vulkan version they were made for.
inline bool spirv_valid(const std::vector<uint32_t>& words, bool vulkan13, std::string& message) {
  spvtools::SpirvTools tools(vulkan13 ? SPV_ENV_VULKAN_1_3 : SPV_ENV_VULKAN_1_2);
  tools.SetMessageConsumer([&message](spv_message_level_t, const char*, const spv_position_t&, const char* m) {
    message += m;
    message += '\n';
  });
  return tools.Validate(words.data(), words.size());
}

}  // namespace emslc::glsl::testing
