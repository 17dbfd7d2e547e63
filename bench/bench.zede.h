#pragma once

// The shader back ends' shared benchmark body: a fragment stage of about 1,000 statement lines
// (declarations, arithmetic, built-in calls, conditionals and loops), parsed and typed once, with
// the loop that writes it and the GLSL writer's text of it; the identifiers the spelling
// benchmarks run over, with their loop; and the text targets' module of 20 fragment stages.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/front/emslc.link.h"
#include "shader_compiler/glsl/emslc.glsl.emit.h"
#include "shader_compiler/front/emslc.parse.h"
#include "shader_compiler/sema/emslc.infer.h"

namespace vorn::bench {

inline std::string long_body_source(int lines) {
  std::string out = "stage fragment fs() {\n  float v0 = 0.25;\n  float3 acc = float3(0.0);\n";
  for (int i = 1; i < lines - 2; ++i) {
    std::string n = std::to_string(i), p = std::to_string(i - 1);
    switch (i % 5) {
      case 0: out += "  float v" + n + " = v" + p + " * 0.5 + sin(float(" + n + ") * 1e-3);\n"; break;
      case 1: out += "  float v" + n + " = -(-v" + p + ") + clamp(v" + p + ", 0.0, 1.0) * 2.5;\n"; break;
      case 2: out += "  float v" + n + " = v" + p + " > 0.5 ? v" + p + " - 0.5 : v" + p + " + 0.125;\n"; break;
      case 3: out += "  float v" + n + " = v" + p + "; if (v" + n + " > 1.0) { v" + n + " = v" + n + " - 1.0; }\n"; break;
      default:
        out += "  float v" + n + " = v" + p + "; for (int j = 0; j < 2; j++) { acc += float3(v" + n + ", v" + p +
               ", 1.0) * 0.5; }\n";
    }
  }
  out += "  stage.color[0] = float4(acc, 1.0);\n}\n";
  return out;
}

// Parses, links and types a module; false when it did not parse.
inline bool parse_and_type(const std::string& text, emslc::NodePtr& module) {
  int count = 0;
  emslc::parse_module(module, text, 0, count, nullptr);
  if (count != 0 || !module) return false;
  std::vector<emslc::Diagnostic> diagnostics;
  emslc::link_namespaces(*module, diagnostics);
  emslc::infer_types(*module, -1);
  return true;
}

// The long body parsed and typed; `body` is null when it did not parse.
struct LongBody {
  std::string text = long_body_source(1000);
  emslc::NodePtr module;
  const emslc::Node* body = nullptr;
  LongBody() {
    if (!parse_and_type(text, module)) return;
    for (const emslc::NodePtr& d : module->as<emslc::Module>().declarations)
      if (d->kind == emslc::NodeKind::stage_function) body = d->as<emslc::StageFunction>().body.get();
  }
  const emslc::NodeList& declarations() const { return module->as<emslc::Module>().declarations; }
};

// The long body, parsed and typed once for the process.
inline const LongBody& long_body() {
  static const LongBody body;
  return body;
}

// Runs `emit` (the long body, its declarations) once per iteration, an item per statement
// line; skips with an error when the body did not parse.
template <class Emit>
void emit_long_body(benchmark::State& state, Emit emit) {
  const LongBody& b = long_body();
  if (!b.body) {
    state.SkipWithError("the generated body did not parse");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(emit(*b.body, b.declarations()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}

// The GLSL back end's text of the long body: the reference of the other back ends' body text.
inline void glsl_long_body(benchmark::State& state) {
  emit_long_body(state, [](const emslc::Node& body, const emslc::NodeList& declarations) {
    emslc::glsl::EmitContext context;
    context.module = &declarations;
    context.stage = "fragment";
    return emslc::glsl::emit_node(context, body);
  });
}

// 10,000 identifiers from 20 stems; every fourth carries a suffix, so most lookups miss the
// tables, as user names do.
inline std::vector<std::string> spelling_identifiers(const char* const (&stems)[20]) {
  std::vector<std::string> names;
  names.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    std::string n = stems[i % 20];
    if (i % 4 == 3) n += std::to_string(i);
    names.push_back(std::move(n));
  }
  return names;
}

// Spells every identifier as a type and as a name with the two calls; one item per identifier.
template <class Type, class Name>
void spell_identifiers(benchmark::State& state, const std::vector<std::string>& names, Type type, Name name) {
  for (auto _ : state)
    for (const std::string& n : names) {
      benchmark::DoNotOptimize(type(n));
      benchmark::DoNotOptimize(name(n));
    }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(names.size()));
}

// 20 fragment stages, each reading an instanced material block (so 40 items with the
// instanced twins), with a loop body; `overrides` defines the override test where the
// target's prelude is not in the tree.
inline std::string instanced_target_source(bool overrides) {
  std::string text = overrides ? "bool instance_overrides(uint flags, uint bit) { return ((flags >> bit) & 1u) != 0u; }\n"
                               : "";
  text +=
      "#material #instanced input Material { float4 color, image2D albedo, float rough, mat4 xf }\n"
      "#view input View { mat4 view_proj, float3 eye }\n"
      "float shade(float x, float k) { return x * k + 0.5; }\n";
  for (int f = 0; f < 20; ++f) {
    text += "stage fragment fs" + std::to_string(f) +
            "(input { Material mat, View view }, fragment in { float2 uv, float3 normal }) {\n"
            "  float4 acc = float4(0.0);\n";
    for (int i = 0; i < 20; ++i)
      text += "  acc += input.mat.color * shade(in.uv.x, " + std::to_string(i) +
              ".0) + float4(in.normal * input.mat.rough, 1.0);\n";
    text += "  stage.color[0] = acc * texture(input.mat.albedo, in.uv);\n}\n";
  }
  return text;
}

}  // namespace vorn::bench
